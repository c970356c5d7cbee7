#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "scratch_dir.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "test_links.h"

namespace zrk {
namespace {

std::string read_all(FileHandle& file) {
  std::string out;
  char buffer[7];  // small on purpose: several reads per file
  std::size_t got = 0;
  while (file.read(buffer, sizeof buffer, got) && got > 0) out.append(buffer, got);
  return out;
}

TEST(FileHandle, DefaultIsClosedAndRefusesWork) {
  FileHandle file;
  EXPECT_FALSE(file.is_open());
  std::size_t got = 1;
  char byte = 0;
  EXPECT_FALSE(file.read(&byte, 1, got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(file.write_all("x", 1));
  EXPECT_NE(file.last_error(), 0u);
  file.close();  // harmless
}

TEST(FileHandle, OpenReadOfMissingFileReportsNotFound) {
  test::ScratchDir dir;
  FileHandle file;
  EXPECT_FALSE(file.open_read(dir.file(L"missing.bin")));
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(file.last_error(), 2u);
}

TEST(FileHandle, OpenReadOfFolderIsRefused) {
  test::ScratchDir dir;
  FileHandle file;
  EXPECT_FALSE(file.open_read(dir.path()));
  EXPECT_EQ(file.last_error(), 5u);
}

TEST(FileHandle, PartFileResumeCycle) {
  // What a resumed download does: reopen, measure, re-read, position, append, cut.
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"blob.part");
  {
    FileHandle file;
    ASSERT_TRUE(file.open_always(path, FileShare::read));
    ASSERT_TRUE(file.write_all("hello world", 11));
  }
  FileHandle file;
  ASSERT_TRUE(file.open_always(path, FileShare::read));
  std::uint64_t size = 0;
  ASSERT_TRUE(file.size(size));
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(read_all(file), "hello world");
  ASSERT_TRUE(file.seek(5));
  ASSERT_TRUE(file.write_all("!!", 2));
  ASSERT_TRUE(file.set_end());
  ASSERT_TRUE(file.flush());
  ASSERT_TRUE(file.size(size));
  EXPECT_EQ(size, 7u);
  ASSERT_TRUE(file.seek(0));
  EXPECT_EQ(read_all(file), "hello!!");
  ASSERT_TRUE(file.seek(0));
  ASSERT_TRUE(file.set_end());
  ASSERT_TRUE(file.size(size));
  EXPECT_EQ(size, 0u);
}

TEST(FileHandle, WriteBackHintKeepsPositionAndContent) {
  // The hint is given after every downloaded piece: it must neither move the
  // position the next piece is written at nor report a failure of its own,
  // whatever length it is given.
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"blob.part");
  FileHandle file;
  file.start_write_back(10);  // closed: nothing happens
  EXPECT_EQ(file.last_error(), 0u);
  ASSERT_TRUE(file.open_always(path, FileShare::read));
  ASSERT_TRUE(file.write_all("hello", 5));
  file.start_write_back(5);
  file.start_write_back(100);  // longer than what was written
  file.start_write_back(0);
  ASSERT_TRUE(file.write_all(" world", 6));
  file.start_write_back(6);
  ASSERT_TRUE(file.flush());
  EXPECT_EQ(file.last_error(), 0u);
  std::uint64_t size = 0;
  ASSERT_TRUE(file.size(size));
  EXPECT_EQ(size, 11u);
  ASSERT_TRUE(file.seek(0));
  EXPECT_EQ(read_all(file), "hello world");
}

TEST(FileHandle, CreateAlwaysTruncates) {
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"f.txt");
  ASSERT_TRUE(write_file_atomic(path, "old content"));
  {
    FileHandle file;
    ASSERT_TRUE(file.create_always(path, FileShare::read));
    ASSERT_TRUE(file.write_all("new", 3));
  }
  std::string content;
  ASSERT_TRUE(read_file(path, content, 100));
  EXPECT_EQ(content, "new");
}

TEST(FileHandle, WriteAllLargerThanOnePiece) {
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"big.bin");
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
  {
    FileHandle file;
    ASSERT_TRUE(file.create_always(path, FileShare::none));
    ASSERT_TRUE(file.write_all(data.data(), data.size()));
  }
  std::string back;
  ASSERT_TRUE(read_file(path, back, data.size()));
  EXPECT_TRUE(back == data);
}

TEST(FileHandle, ExclusiveHolderKeepsOthersOut) {
  // The single-instance lock: a second holder fails with a sharing violation
  // until the first lets go, also inside one process.
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"launcher.lock");
  FileHandle first;
  ASSERT_TRUE(first.open_always(path, FileShare::none));
  ASSERT_TRUE(first.write_all("1234\n", 5));
  FileHandle second;
  EXPECT_FALSE(second.open_always(path, FileShare::none));
  EXPECT_EQ(second.last_error(), 32u);
  EXPECT_FALSE(second.create_always(path, FileShare::none));
  EXPECT_EQ(second.last_error(), 32u);
  // The refused create must not have emptied the holder's file.
  std::uint64_t size = 0;
  ASSERT_TRUE(first.size(size));
  EXPECT_EQ(size, 5u);
  first.close();
  EXPECT_TRUE(second.open_always(path, FileShare::none));
}

TEST(FileHandle, MoveTransfersOwnership) {
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"lock");
  FileHandle a;
  ASSERT_TRUE(a.open_always(path, FileShare::none));
  FileHandle b(std::move(a));
  EXPECT_FALSE(a.is_open());  // NOLINT(bugprone-use-after-move): moved-from is defined closed
  EXPECT_TRUE(b.is_open());
  FileHandle c;
  c = std::move(b);
  EXPECT_TRUE(c.is_open());
  FileHandle probe;
  EXPECT_FALSE(probe.open_always(path, FileShare::none));  // still held, by c
  c = FileHandle();
  EXPECT_TRUE(probe.open_always(path, FileShare::none));  // assignment closed it
}

// A staged blob is read only as the launcher's own plain file: a second name
// of a file elsewhere or a link is refused under both names, where a game
// file's reader follows a link to a regular file.
TEST(FileHandle, OpenReadOwnTakesOnlyAPlainFileWithOneLink) {
  test::ScratchDir dir;
  ASSERT_TRUE(write_file_atomic(dir.file(L"blob"), "content"));
  ASSERT_TRUE(write_file_atomic(dir.file(L"outside"), "content"));
  FileHandle file;
  ASSERT_TRUE(file.open_read_own(dir.file(L"blob")));
  EXPECT_EQ(read_all(file), "content");
  EXPECT_FALSE(file.open_read_own(dir.file(L"missing")));
  EXPECT_EQ(file.last_error(), 2u);
  EXPECT_FALSE(file.open_read_own(dir.path()));

  std::error_code error;
  std::filesystem::create_hard_link(std::filesystem::path(dir.file(L"outside")),
                                    std::filesystem::path(dir.file(L"second_name")), error);
  ASSERT_FALSE(error) << error.message();
  for (const wchar_t* name : {L"second_name", L"outside"}) {
    EXPECT_FALSE(file.open_read_own(dir.file(name)));
    EXPECT_EQ(file.last_error(), kErrorNotPlainFile);
    EXPECT_FALSE(file.is_open());
  }
  ASSERT_TRUE(file.open_read(dir.file(L"second_name")));  // a game file may have two names
  EXPECT_EQ(read_all(file), "content");

  if (!test::make_file_link(dir.file(L"blob"), dir.file(L"link"))) return;  // none here (Wine)
  ASSERT_TRUE(file.open_read(dir.file(L"link")));
  EXPECT_EQ(read_all(file), "content");
  EXPECT_FALSE(file.open_read_own(dir.file(L"link")));
  EXPECT_EQ(file.last_error(), kErrorNotPlainFile);
}

}  // namespace
}  // namespace zrk
