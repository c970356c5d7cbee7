#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "test_links.h"

namespace zrk {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { set_fs_retry_delay_divisor(50); }
  void TearDown() override { set_fs_retry_delay_divisor(1); }

  std::wstring sub(const std::wstring& a) const { return join_path(dir.path(), a); }

  test::ScratchDir dir;
};

void make_read_only(const std::wstring& path) {
  std::filesystem::permissions(
      path, std::filesystem::perms::all & ~std::filesystem::perms::owner_write &
                ~std::filesystem::perms::group_write & ~std::filesystem::perms::others_write);
}

TEST_F(FsTest, CreateDirectoriesMakesTheChainAndIsIdempotent) {
  const std::wstring deep = join_path(join_path(sub(L"a"), L"b"), L"c");
  EXPECT_TRUE(create_directories(deep));
  EXPECT_TRUE(is_directory(sub(L"a")));
  EXPECT_TRUE(is_directory(deep));
  EXPECT_TRUE(create_directories(deep));
  EXPECT_FALSE(create_directories(L""));
}

TEST_F(FsTest, CreateDirectoriesFailsOverAFile) {
  ASSERT_TRUE(write_file_atomic(sub(L"file"), "x"));
  EXPECT_FALSE(create_directories(sub(L"file")));
  EXPECT_FALSE(create_directories(join_path(sub(L"file"), L"below")));
}

TEST_F(FsTest, CreateDirectoriesNamesWhatStoodInTheWay) {
  ASSERT_TRUE(write_file_atomic(sub(L"file"), "x"));
  struct Case {
    std::wstring path;
    std::uint32_t code;
  } cases[] = {
      {L"", 87},
      {sub(L"file"), 183},
      {join_path(sub(L"file"), L"below"), 183},  // the file is met on the way down
  };
  for (const Case& c : cases) {
    std::uint32_t error = 0;
    EXPECT_FALSE(create_directories(c.path, error));
    EXPECT_EQ(error, c.code);
  }
  std::uint32_t error = 1;
  EXPECT_TRUE(create_directories(join_path(sub(L"new"), L"deep"), error));
  EXPECT_EQ(error, 0u);
  error = 1;
  EXPECT_TRUE(create_directories(sub(L"new"), error));  // there already
  EXPECT_EQ(error, 0u);
}

TEST_F(FsTest, QueriesTellFilesFromFolders) {
  ASSERT_TRUE(write_file_atomic(sub(L"f.bin"), std::string(1234, 'z')));
  EXPECT_TRUE(is_file(sub(L"f.bin")));
  EXPECT_FALSE(is_directory(sub(L"f.bin")));
  EXPECT_TRUE(is_directory(dir.path()));
  EXPECT_FALSE(is_file(dir.path()));
  EXPECT_FALSE(is_file(sub(L"none")));
  EXPECT_FALSE(is_directory(sub(L"none")));

  std::uint64_t size = 0;
  std::uint64_t time = 0;
  std::uint32_t attributes = 0;
  ASSERT_TRUE(file_info(sub(L"f.bin"), size, time, &attributes));
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(attributes & kAttributeReadOnly, 0u);
  // A time of this century, in 100-ns units since 1601.
  EXPECT_GT(time, 125911584000000000ull);  // 2000-01-01
  EXPECT_LT(time, 138534048000000000ull);  // 2040-01-01
  make_read_only(sub(L"f.bin"));
  ASSERT_TRUE(file_info(sub(L"f.bin"), size, time, &attributes));
  EXPECT_NE(attributes & kAttributeReadOnly, 0u);

  std::uint64_t untouched_size = 7;
  std::uint64_t untouched_time = 9;
  EXPECT_FALSE(file_info(dir.path(), untouched_size, untouched_time));
  EXPECT_FALSE(file_info(sub(L"none"), untouched_size, untouched_time));
  EXPECT_EQ(untouched_size, 7u);
  EXPECT_EQ(untouched_time, 9u);
}

TEST_F(FsTest, FreeDiskSpace) {
  EXPECT_GT(free_disk_space(dir.path()), 0u);
  EXPECT_EQ(free_disk_space(sub(L"missing")), 0u);
}

TEST_F(FsTest, ListDirectoryNamesEntriesOnce) {
  EXPECT_TRUE(list_directory(sub(L"missing")).empty());
  EXPECT_TRUE(list_directory(dir.path()).empty());
  ASSERT_TRUE(write_file_atomic(sub(L"one.txt"), "1"));
  ASSERT_TRUE(write_file_atomic(sub(L".hidden"), ""));
  ASSERT_TRUE(create_directories(sub(L"folder")));
  ASSERT_TRUE(write_file_atomic(join_path(sub(L"folder"), L"inner"), "not listed"));
  std::vector<std::wstring> names = list_directory(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L".hidden", L"folder", L"one.txt"}));
}

TEST_F(FsTest, ReadFileLimitsAndEmptyFiles) {
  std::string out = "stale";
  EXPECT_FALSE(read_file(sub(L"missing"), out, 100));
  EXPECT_TRUE(out.empty());

  ASSERT_TRUE(write_file_atomic(sub(L"empty"), ""));
  out = "stale";
  EXPECT_TRUE(read_file(sub(L"empty"), out, 0));
  EXPECT_TRUE(out.empty());

  const std::string data(2 * 1024 * 1024 + 3, 'q');  // more than one chunk
  ASSERT_TRUE(write_file_atomic(sub(L"data"), data));
  EXPECT_TRUE(read_file(sub(L"data"), out, data.size()));
  EXPECT_TRUE(out == data);
  EXPECT_FALSE(read_file(sub(L"data"), out, data.size() - 1));
  EXPECT_TRUE(out.empty());

  EXPECT_FALSE(read_file(dir.path(), out, 100));
}

TEST_F(FsTest, WriteFileAtomicReplacesAndLeavesNoTemporary) {
  const std::wstring path = sub(L"state.txt");
  ASSERT_TRUE(write_file_atomic(path, "first"));
  ASSERT_TRUE(write_file_atomic(path, "second, longer"));
  std::string out;
  ASSERT_TRUE(read_file(path, out, 100));
  EXPECT_EQ(out, "second, longer");
  EXPECT_FALSE(is_file(path + L".tmp"));
  ASSERT_TRUE(write_file_atomic(path, ""));
  ASSERT_TRUE(read_file(path, out, 100));
  EXPECT_EQ(out, "");
}

TEST_F(FsTest, WriteFileAtomicReplacesAStaleTemporary) {
  const std::wstring path = sub(L"state.txt");
  ASSERT_TRUE(write_file_atomic(path + L".tmp", "left by a crash, and longer than the new text"));
  ASSERT_TRUE(write_file_atomic(path, "new"));
  std::string out;
  ASSERT_TRUE(read_file(path, out, 100));
  EXPECT_EQ(out, "new");
  EXPECT_FALSE(is_file(path + L".tmp"));
}

TEST_F(FsTest, WriteFileAtomicOverReadOnlyTarget) {
  const std::wstring path = sub(L"ro.txt");
  ASSERT_TRUE(write_file_atomic(path, "old"));
  make_read_only(path);
  EXPECT_TRUE(write_file_atomic(path, "new"));
  std::string out;
  ASSERT_TRUE(read_file(path, out, 100));
  EXPECT_EQ(out, "new");
}

TEST_F(FsTest, WriteFileAtomicIntoMissingFolderFails) {
  EXPECT_FALSE(write_file_atomic(join_path(sub(L"nope"), L"x.txt"), "data"));
  EXPECT_FALSE(is_directory(sub(L"nope")));
}

TEST_F(FsTest, WriteFileAtomicHandsOutTheCodeOfTheFailure) {
  std::uint32_t error = 0;
  EXPECT_FALSE(write_file_atomic(join_path(sub(L"nope"), L"x.txt"), "data", error));
  // Linux names the file (2, ENOENT), Windows the missing folder (3).
  EXPECT_TRUE(error == 2u || error == 3u) << error;
  error = 1;
  EXPECT_TRUE(write_file_atomic(sub(L"x.txt"), "data", error));
  EXPECT_EQ(error, 0u);
}

TEST_F(FsTest, MoveFileReplacesTarget) {
  ASSERT_TRUE(write_file_atomic(sub(L"from"), "new"));
  ASSERT_TRUE(write_file_atomic(sub(L"to"), "old content"));
  std::uint32_t error = 99;
  EXPECT_TRUE(move_file(sub(L"from"), sub(L"to"), error));
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(is_file(sub(L"from")));
  std::string out;
  ASSERT_TRUE(read_file(sub(L"to"), out, 100));
  EXPECT_EQ(out, "new");
}

TEST_F(FsTest, MoveFileOntoReadOnlyTarget) {
  ASSERT_TRUE(write_file_atomic(sub(L"from"), "new"));
  ASSERT_TRUE(write_file_atomic(sub(L"to"), "old"));
  make_read_only(sub(L"to"));
  std::uint32_t error = 99;
  EXPECT_TRUE(move_file(sub(L"from"), sub(L"to"), error));
  std::string out;
  ASSERT_TRUE(read_file(sub(L"to"), out, 100));
  EXPECT_EQ(out, "new");
}

TEST_F(FsTest, MoveFileOfMissingSourceFailsAtOnce) {
  std::uint32_t error = 0;
  EXPECT_FALSE(move_file(sub(L"missing"), sub(L"to"), error));
  EXPECT_EQ(error, 2u);
}

TEST_F(FsTest, DeleteFile) {
  std::uint32_t error = 99;
  EXPECT_TRUE(delete_file(sub(L"missing"), error));
  EXPECT_EQ(error, 2u);
  EXPECT_TRUE(delete_file(join_path(sub(L"no_folder"), L"x"), error));
  EXPECT_TRUE(error == 2u || error == 3u) << error;

  ASSERT_TRUE(write_file_atomic(sub(L"f"), "x"));
  EXPECT_TRUE(delete_file(sub(L"f"), error));
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(is_file(sub(L"f")));

  ASSERT_TRUE(write_file_atomic(sub(L"ro"), "x"));
  make_read_only(sub(L"ro"));
  EXPECT_TRUE(delete_file(sub(L"ro"), error));
  EXPECT_FALSE(is_file(sub(L"ro")));
}

TEST_F(FsTest, DeleteFileRefusesFolders) {
  ASSERT_TRUE(create_directories(sub(L"folder")));
  std::uint32_t error = 0;
  EXPECT_FALSE(delete_file(sub(L"folder"), error));
  EXPECT_EQ(error, 5u);
  EXPECT_TRUE(is_directory(sub(L"folder")));
}

TEST_F(FsTest, CopyFileOverwrites) {
  std::string data(1024 * 1024 + 5, 'c');
  data[0] = 'a';
  ASSERT_TRUE(write_file_atomic(sub(L"src"), data));
  ASSERT_TRUE(write_file_atomic(sub(L"dst"), "older and different"));
  std::uint32_t error = 99;
  EXPECT_TRUE(copy_file(sub(L"src"), sub(L"dst"), error));
  EXPECT_EQ(error, 0u);
  std::string out;
  ASSERT_TRUE(read_file(sub(L"dst"), out, data.size()));
  EXPECT_TRUE(out == data);
  EXPECT_TRUE(is_file(sub(L"src")));
  EXPECT_FALSE(copy_file(sub(L"missing"), sub(L"dst2"), error));
  EXPECT_EQ(error, 2u);
}

TEST_F(FsTest, FullPathKeepsAbsolutePathsAndStripsSeparators) {
  const std::wstring base = dir.path();
  EXPECT_EQ(full_path(base), base);
  EXPECT_EQ(full_path(base + kPathSeparator), base);
  EXPECT_EQ(full_path(base + kPathSeparator + kPathSeparator), base);
  const std::wstring dotted =
      base + kPathSeparator + L"a" + kPathSeparator + L".." + kPathSeparator + L"b";
  EXPECT_EQ(full_path(dotted), join_path(base, L"b"));
}

// The launcher's own files never write through a link left under their name:
// the link is replaced by a new file and what it pointed to stays as it was.
TEST_F(FsTest, OwnFilesAreNeverWrittenThroughALink) {
  const std::wstring outside = sub(L"outside.txt");
  ASSERT_TRUE(write_file_atomic(sub(L"source"), "new content"));
  struct Case {
    const char* name;
    const wchar_t* entry;  // the name that is a link to outside
    bool (*write)(const std::wstring& folder);
  };
  const Case cases[] = {
      {"atomic write through its .tmp", L"state.txt.tmp",
       [](const std::wstring& folder) {
         return write_file_atomic(join_path(folder, L"state.txt"), "new content");
       }},
      {"copy onto a .copy", L"game.copy",
       [](const std::wstring& folder) {
         std::uint32_t error = 0;
         return copy_file(join_path(folder, L"source"), join_path(folder, L"game.copy"), error);
       }},
      {"resumable open of a .part", L"blob.part",
       [](const std::wstring& folder) {
         FileHandle file;
         return file.open_always(join_path(folder, L"blob.part"), FileShare::read) &&
                file.write_all("new content", 11);
       }},
      {"fresh create", L"launcher.log",
       [](const std::wstring& folder) {
         FileHandle file;
         return file.create_fresh(join_path(folder, L"launcher.log"), FileShare::read) &&
                file.write_all("new content", 11);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file_atomic(outside, "keep me"));
    std::error_code link_error;
    std::filesystem::create_symlink(std::filesystem::path(outside),
                                    std::filesystem::path(sub(c.entry)), link_error);
    if (link_error) GTEST_SKIP() << "symbolic links cannot be made here: " << link_error.message();
    ASSERT_TRUE(c.write(dir.path()));
    std::string out;
    ASSERT_TRUE(read_file(outside, out, 100));
    EXPECT_EQ(out, "keep me");
    if (std::wstring(c.entry) != L"state.txt.tmp") {
      EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::path(sub(c.entry))));
      ASSERT_TRUE(read_file(sub(c.entry), out, 100));
      EXPECT_EQ(out, "new content");
    }
  }
  std::string state;
  ASSERT_TRUE(read_file(sub(L"state.txt"), state, 100));
  EXPECT_EQ(state, "new content");
}

TEST_F(FsTest, CreateFreshReplacesAnExistingFile) {
  ASSERT_TRUE(write_file_atomic(sub(L"log"), "an older and longer text"));
  FileHandle file;
  ASSERT_TRUE(file.create_fresh(sub(L"log"), FileShare::read));
  ASSERT_TRUE(file.write_all("short", 5));
  file.close();
  std::string out;
  ASSERT_TRUE(read_file(sub(L"log"), out, 100));
  EXPECT_EQ(out, "short");
}

// The staging folders: whatever stands under their names that is not a real
// folder gives way, and what a link leads to stays as it was.
TEST_F(FsTest, MakeOwnFolderReplacesWhatIsNotARealFolderAndNeverWhereALinkLeads) {
  const std::wstring elsewhere = sub(L"elsewhere");
  ASSERT_TRUE(create_directories(elsewhere));
  ASSERT_TRUE(write_file_atomic(join_path(elsewhere, L"save.sav"), "progress"));
  ASSERT_TRUE(write_file_atomic(sub(L"outside.txt"), "keep me"));

  ASSERT_TRUE(create_directories(sub(L"real")));
  ASSERT_TRUE(write_file_atomic(join_path(sub(L"real"), L"kept"), "x"));
  ASSERT_TRUE(write_file_atomic(sub(L"file"), "a file named like the folder"));
  if (!test::make_folder_link(elsewhere, sub(L"folder_link")) ||
      !test::make_file_link(sub(L"outside.txt"), sub(L"file_link"))) {
    GTEST_SKIP() << "no links can be made here";
  }
  const bool folder_link_seen = test::is_link(sub(L"folder_link"));

  for (const wchar_t* name : {L"real", L"file", L"folder_link", L"file_link", L"missing"}) {
    SCOPED_TRACE(std::filesystem::path(name).string());
    EXPECT_TRUE(make_own_folder(sub(name)));
    EXPECT_TRUE(is_directory(sub(name)));
    if (std::wstring(name) != L"folder_link" || folder_link_seen) {
      EXPECT_FALSE(test::is_link(sub(name)));
    }
  }
  EXPECT_EQ(list_directory(sub(L"real")), std::vector<std::wstring>{L"kept"});
  if (folder_link_seen) {
    EXPECT_TRUE(list_directory(sub(L"folder_link")).empty());
  }
  EXPECT_EQ(list_directory(elsewhere), std::vector<std::wstring>{L"save.sav"});
  std::string out;
  ASSERT_TRUE(read_file(sub(L"outside.txt"), out, 100));
  EXPECT_EQ(out, "keep me");
  EXPECT_FALSE(make_own_folder(join_path(sub(L"no_parent"), L"x")));
}

TEST_F(FsTest, DeleteOwnFilesTakesOnlyAcceptedNamesAndNeverFollowsALink) {
  const auto owned = [](const std::wstring& name) { return name.rfind(L"own", 0) == 0; };
  const std::wstring folder = sub(L"staging");
  ASSERT_TRUE(create_directories(join_path(folder, L"own_folder")));
  ASSERT_TRUE(write_file_atomic(join_path(folder, L"own1"), "1"));
  ASSERT_TRUE(write_file_atomic(join_path(folder, L"own2.part"), "2"));
  ASSERT_TRUE(write_file_atomic(join_path(folder, L"notes.txt"), "mine"));
  ASSERT_TRUE(write_file_atomic(sub(L"outside.txt"), "keep me"));
  const bool file_link = test::make_file_link(sub(L"outside.txt"), join_path(folder, L"own_link"));

  EXPECT_TRUE(delete_own_files(folder, owned));
  std::vector<std::wstring> left = list_directory(folder);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::wstring>{L"notes.txt", L"own_folder"}));
  std::string out;
  ASSERT_TRUE(read_file(sub(L"outside.txt"), out, 100));
  EXPECT_EQ(out, "keep me");
  EXPECT_TRUE(delete_own_files(sub(L"missing"), owned));

  // A folder that is itself a link is not emptied through it.
  const std::wstring elsewhere = sub(L"elsewhere");
  ASSERT_TRUE(create_directories(elsewhere));
  ASSERT_TRUE(write_file_atomic(join_path(elsewhere, L"own3"), "3"));
  ASSERT_TRUE(write_file_atomic(join_path(elsewhere, L"save.sav"), "progress"));
  if (!file_link || !test::make_folder_link(elsewhere, sub(L"linked_staging"))) {
    GTEST_SKIP() << "no links can be made here";
  }
  const bool seen = test::is_link(sub(L"linked_staging"));
  const bool all_gone = delete_own_files(sub(L"linked_staging"), owned);
  left = list_directory(elsewhere);
  std::sort(left.begin(), left.end());
  if (seen) {
    EXPECT_FALSE(all_gone);
    EXPECT_EQ(left, (std::vector<std::wstring>{L"own3", L"save.sav"}));
  } else {
    // Shown as a plain folder (Wine): only the accepted name goes.
    EXPECT_EQ(left, (std::vector<std::wstring>{L"save.sav"}));
  }
}

}  // namespace
}  // namespace zrk
