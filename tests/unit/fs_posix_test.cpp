#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "scratch_dir.h"
#include "support/fault_injection.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {
namespace {

std::string narrow(const std::wstring& path) { return to_utf8(path); }

TEST(FsPathPosix, TextHelpers) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
    const wchar_t* name;
  } cases[] = {
      {L"/dir", L"/", L"dir"}, {L"/dir/file", L"/dir", L"file"}, {L"file.txt", L"", L"file.txt"},
      {L"/", L"/", L""},       {L"/a\\b", L"/", L"a\\b"},  // a backslash is part of a POSIX name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.path));
    EXPECT_EQ(parent_path(c.path), c.parent);
    EXPECT_EQ(file_name_of(c.path), c.name);
    EXPECT_EQ(long_path(c.path), c.path);
  }
  EXPECT_EQ(join_path(L"", L"a"), L"a");
  EXPECT_EQ(join_path(L"/", L"a"), L"/a");
  EXPECT_EQ(join_path(L"/x", L"a"), L"/x/a");
}

TEST(FsPathPosix, FullPath) {
  EXPECT_EQ(full_path(L"/x/"), L"/x");
  EXPECT_EQ(full_path(L"/"), L"/");
  EXPECT_EQ(full_path(L"//a//b/./c/../d"), L"/a/b/d");
  EXPECT_EQ(full_path(L"/.."), L"/");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(full_path(L"rel/x"), join_path(from_utf8(cwd), L"rel/x"));
}

class FsSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::clear();
    set_fs_retry_delay_divisor(100);
  }
  void TearDown() override {
    fault::clear();
    set_fs_retry_delay_divisor(1);
  }
  std::wstring path(const wchar_t* name) const { return dir.file(name); }
  std::string content(const wchar_t* name) const {
    std::string out;
    EXPECT_TRUE(read_file(path(name), out, 1 << 20));
    return out;
  }
  test::ScratchDir dir;
};

TEST_F(FsSeamTest, MoveRetriesWhileInUseThenSucceeds) {
  ASSERT_TRUE(write_file_atomic(path(L"from"), "new"));
  ASSERT_TRUE(write_file_atomic(path(L"to"), "old"));
  for (int errno_value : {EBUSY, ETXTBSY, EACCES, EPERM}) {
    SCOPED_TRACE(errno_value);
    ASSERT_TRUE(write_file_atomic(path(L"from"), "new"));
    fault::clear();
    fault::inject(fault::Op::rename, errno_value, 3);
    std::uint32_t error = 99;
    EXPECT_TRUE(move_file(path(L"from"), path(L"to"), error));
    EXPECT_EQ(fault::delivered(fault::Op::rename), 3);
    EXPECT_EQ(content(L"to"), "new");
  }
}

TEST_F(FsSeamTest, MoveGivesUpAfterTenAttemptsWithTheLastCode) {
  ASSERT_TRUE(write_file_atomic(path(L"from"), "new"));
  ASSERT_TRUE(write_file_atomic(path(L"to"), "old"));
  fault::inject(fault::Op::rename, EBUSY, -1, "to");
  std::uint32_t error = 0;
  EXPECT_FALSE(move_file(path(L"from"), path(L"to"), error));
  EXPECT_EQ(error, 32u);
  EXPECT_EQ(fault::delivered(fault::Op::rename), 10);
  EXPECT_EQ(content(L"to"), "old");
  EXPECT_EQ(content(L"from"), "new");
}

TEST_F(FsSeamTest, OtherErrorsAreNotRetried) {
  ASSERT_TRUE(write_file_atomic(path(L"from"), "new"));
  struct Case {
    int errno_value;
    std::uint32_t code;
  } cases[] = {{EXDEV, 17}, {ENOSPC, 112},       {EROFS, 19},
               {EIO, 1117}, {ENAMETOOLONG, 206}, {ENOENT, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errno_value);
    fault::clear();
    fault::inject(fault::Op::rename, c.errno_value, -1);
    std::uint32_t error = 0;
    EXPECT_FALSE(move_file(path(L"from"), path(L"to"), error));
    EXPECT_EQ(error, c.code);
    EXPECT_EQ(fault::delivered(fault::Op::rename), 1);
  }
}

TEST_F(FsSeamTest, DeleteOfAMissingFileSucceedsOnTheFirstAttempt) {
  struct Case {
    int errno_value;
    std::uint32_t code;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errno_value);
    fault::clear();
    fault::inject(fault::Op::unlink, c.errno_value, -1);
    std::uint32_t error = 0;
    EXPECT_TRUE(delete_file(path(L"gone"), error));
    EXPECT_EQ(error, c.code);
    EXPECT_EQ(fault::delivered(fault::Op::unlink), 1);
  }
}

TEST_F(FsSeamTest, AccessDeniedClearsReadOnlyOfTheTarget) {
  ASSERT_TRUE(write_file_atomic(path(L"from"), "new"));
  ASSERT_TRUE(write_file_atomic(path(L"to"), "old"));
  ASSERT_EQ(chmod(narrow(path(L"to")).c_str(), 0444), 0);
  fault::inject(fault::Op::rename, EACCES, -1);
  std::uint32_t error = 0;
  EXPECT_FALSE(move_file(path(L"from"), path(L"to"), error));
  EXPECT_EQ(error, 5u);
  struct stat st;
  ASSERT_EQ(stat(narrow(path(L"to")).c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(FsSeamTest, DeleteRetriesAndReportsLastCode) {
  ASSERT_TRUE(write_file_atomic(path(L"f"), "x"));
  fault::inject(fault::Op::unlink, ETXTBSY, 2);
  std::uint32_t error = 0;
  EXPECT_TRUE(delete_file(path(L"f"), error));
  EXPECT_EQ(fault::delivered(fault::Op::unlink), 2);
  EXPECT_FALSE(is_file(path(L"f")));

  ASSERT_TRUE(write_file_atomic(path(L"g"), "x"));
  fault::clear();
  fault::inject(fault::Op::unlink, EPERM, -1);
  EXPECT_FALSE(delete_file(path(L"g"), error));
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(fault::delivered(fault::Op::unlink), 10);
  EXPECT_TRUE(is_file(path(L"g")));

  fault::clear();
  fault::inject(fault::Op::unlink, EIO, -1);
  EXPECT_FALSE(delete_file(path(L"g"), error));
  EXPECT_EQ(error, 1117u);
  EXPECT_EQ(fault::delivered(fault::Op::unlink), 1);
}

TEST_F(FsSeamTest, WriteAtomicFailuresKeepOldContentAndNoTemporary) {
  struct Case {
    fault::Op op;
    int errno_value;
    const char* what;
  } cases[] = {
      {fault::Op::open, EACCES, "temporary cannot be created"},
      {fault::Op::write, ENOSPC, "disk full while writing"},
      {fault::Op::flush, EIO, "flush fails"},
      {fault::Op::rename, EXDEV, "move fails"},
      {fault::Op::rename, EBUSY, "move keeps failing with in-use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault::clear();
    ASSERT_TRUE(write_file_atomic(path(L"state.txt"), "old"));
    fault::inject(c.op, c.errno_value, -1, "state.txt");
    EXPECT_FALSE(write_file_atomic(path(L"state.txt"), std::string(3 << 20, 'n')));
    fault::clear();
    EXPECT_EQ(content(L"state.txt"), "old");
    EXPECT_FALSE(is_file(path(L"state.txt.tmp")));
  }
}

TEST_F(FsSeamTest, WriteAtomicHandsOutTheCodeOfEachStep) {
  struct Case {
    fault::Op op;
    int errno_value;
    std::uint32_t code;
  } cases[] = {
      {fault::Op::open, EACCES, 5},   {fault::Op::write, ENOSPC, 112},
      {fault::Op::flush, EIO, 1117},  {fault::Op::rename, EXDEV, 17},
      {fault::Op::rename, EBUSY, 32},  // the last of the move's attempts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fault::clear();
    fault::inject(c.op, c.errno_value, -1, "state.txt");
    std::uint32_t error = 0;
    EXPECT_FALSE(write_file_atomic(path(L"state.txt"), "new", error));
    EXPECT_EQ(error, c.code);
  }
}

TEST_F(FsSeamTest, DiskFullReachesTheWriterAsCode112) {
  FileHandle file;
  ASSERT_TRUE(file.open_always(path(L"blob.part"), FileShare::read));
  ASSERT_TRUE(file.write_all("ok", 2));
  fault::inject(fault::Op::write, ENOSPC, 1, ".part");
  EXPECT_FALSE(file.write_all("more", 4));
  EXPECT_EQ(file.last_error(), 112u);
  EXPECT_EQ(error_text(file.last_error()), "No space left on device (error 112)");
  fault::inject(fault::Op::write, EDQUOT, 1, ".part");
  EXPECT_FALSE(file.write_all("more", 4));
  EXPECT_EQ(file.last_error(), 39u);
  EXPECT_TRUE(file.write_all("more", 4));  // the rule is used up
  std::uint64_t size = 0;
  ASSERT_TRUE(file.size(size));
  EXPECT_EQ(size, 6u);
}

TEST_F(FsSeamTest, PathFilterSparesOtherFiles) {
  fault::inject(fault::Op::write, ENOSPC, -1, ".part");
  EXPECT_TRUE(write_file_atomic(path(L"state.txt"), "fine"));
  EXPECT_EQ(fault::delivered(fault::Op::write), 0);
}

TEST_F(FsSeamTest, ReadFailureEmptiesTheOutput) {
  ASSERT_TRUE(write_file_atomic(path(L"f"), "content"));
  fault::inject(fault::Op::read, EIO, 1);
  std::string out = "stale";
  EXPECT_FALSE(read_file(path(L"f"), out, 100));
  EXPECT_TRUE(out.empty());
}

TEST_F(FsSeamTest, CopyFailureReportsTheCode) {
  ASSERT_TRUE(write_file_atomic(path(L"src"), "x"));
  fault::inject(fault::Op::copy, ENOSPC, 1);
  std::uint32_t error = 0;
  EXPECT_FALSE(copy_file(path(L"src"), path(L"dst"), error));
  EXPECT_EQ(error, 112u);
}

TEST(FsPosix, OwnerOnlyFoldersAreForTheUserAloneAndExistingOnesKeepTheirMode) {
  test::ScratchDir dir;
  const mode_t old_mask = ::umask(022);
  const std::wstring kept = dir.file(L"kept");
  std::uint32_t error = 0;
  ASSERT_TRUE(create_directories(kept, error));
  const std::wstring deep = join_path(join_path(kept, L"keys"), L"studio");
  const bool made = create_directories(deep, error, FolderAccess::owner_only);
  ::umask(old_mask);
  ASSERT_TRUE(made) << error;
  const auto mode_of = [](const std::wstring& path) {
    struct stat st;
    EXPECT_EQ(::stat(narrow(path).c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(kept), 0755u);
  EXPECT_EQ(mode_of(parent_path(deep)), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
}

TEST(FsPosix, CopyKeepsTheModeOfAProgram) {
  test::ScratchDir dir;
  const std::wstring src = dir.file(L"game");
  ASSERT_TRUE(write_file_atomic(src, "#!/bin/sh\n"));
  ASSERT_EQ(chmod(narrow(src).c_str(), 0755), 0);
  std::uint32_t error = 0;
  ASSERT_TRUE(copy_file(src, dir.file(L"game.copy"), error));
  struct stat st;
  ASSERT_EQ(stat(narrow(dir.file(L"game.copy")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(FsPosix, FileInfoTimeIsModificationTimeSince1601) {
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"timed");
  ASSERT_TRUE(write_file_atomic(path, "abc"));
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 1709647629;  // 2024-03-05 14:07:09 UTC
  times[1].tv_nsec = 42123456;
  ASSERT_EQ(utimensat(AT_FDCWD, narrow(path).c_str(), times, 0), 0);
  std::uint64_t size = 0;
  std::uint64_t time = 0;
  ASSERT_TRUE(file_info(path, size, time));
  EXPECT_EQ(time, 133541212290421234ull);
}

TEST(FsPosix, ExclusiveLockExcludesOtherProcesses) {
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"launcher.lock");
  FileHandle holder;
  ASSERT_TRUE(holder.open_always(path, FileShare::none));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileHandle other;
    const bool got = other.open_always(path, FileShare::none);
    _exit(got ? 1 : (other.last_error() == 32 ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FsPosix, DescriptorsAreNotInherited) {
  test::ScratchDir dir;
  FileHandle file;
  ASSERT_TRUE(file.open_always(dir.file(L"f"), FileShare::read));
  FileHandle reader;
  ASSERT_TRUE(reader.open_read(dir.file(L"f")));
  // Both kinds of open set close-on-exec; find them through /proc.
  int flags_count = 0;
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) == narrow(dir.file(L"f"))) {
      EXPECT_NE(flags & FD_CLOEXEC, 0);
      ++flags_count;
    }
  }
  EXPECT_EQ(flags_count, 2);
}

TEST(FsPosix, ResumableOpenOfAHardLinkedFileStartsAFileOfItsOwn) {
  test::ScratchDir dir;
  const std::string outside = narrow(dir.file(L"outside"));
  const std::string part = narrow(dir.file(L"blob.part"));
  ASSERT_TRUE(write_file_atomic(dir.file(L"outside"), "keep me"));
  ASSERT_EQ(::link(outside.c_str(), part.c_str()), 0);
  FileHandle file;
  ASSERT_TRUE(file.open_always(dir.file(L"blob.part"), FileShare::read));
  std::uint64_t size = 99;
  ASSERT_TRUE(file.size(size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(file.write_all("new", 3));
  std::string out;
  ASSERT_TRUE(read_file(dir.file(L"outside"), out, 100));
  EXPECT_EQ(out, "keep me");
}

TEST(FsPosix, OutsideFolderLink) {
  test::ScratchDir outer;
  const std::string root = narrow(outer.file(L"game"));
  const std::string elsewhere = narrow(outer.file(L"elsewhere"));
  ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((root + "/real").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((root + "/real/deep").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root + "/data").c_str()), 0);  // out
  ASSERT_EQ(::symlink("real", (root + "/inner").c_str()), 0);            // in
  ASSERT_EQ(::symlink("..", (root + "/real/up").c_str()), 0);            // root: in
  ASSERT_EQ(::symlink("../..", (root + "/real/upup").c_str()), 0);       // out
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root + "/real/deep/far").c_str()), 0);
  ASSERT_EQ(::symlink((root + "-x").c_str(), (root + "/prefix").c_str()), 0);  // look-alike
  ASSERT_EQ(::mkdir((root + "-x").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("missing", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere + "/f").c_str(), (root + "/filelink").c_str()), 0);
  struct Case {
    std::string path;
    std::string link;  // empty: none
  };
  const Case cases[] = {
      {root + "/data/x.pak", root + "/data"},
      {root + "/data/sub/x.pak", root + "/data"},
      {root + "/inner/x.pak", ""},
      {root + "/inner/deep/x.pak", ""},
      {root + "/real/up/real/x", ""},
      {root + "/real/upup/x", root + "/real/upup"},
      {root + "/real/deep/far/x", root + "/real/deep/far"},
      {root + "/prefix/x", root + "/prefix"},
      {root + "/dangling/x", root + "/dangling"},
      {root + "/filelink", ""},  // the file itself is replaced, not followed
      {root + "/new/folder/x", ""},
      {root + "/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(to_utf8(outside_folder_link(from_utf8(root), from_utf8(c.path))), c.link);
  }
}

// Nothing but a regular file is opened as a game file, and the open never
// waits: a FIFO with no writer, or a link to a device that never ends, fails
// at once as not the release's file.
TEST(FsPosix, FifosAndDevicesAreNeverOpenedAsFiles) {
  test::ScratchDir dir;
  ASSERT_EQ(::mkfifo(narrow(dir.file(L"fifo")).c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/dev/zero", narrow(dir.file(L"zero")).c_str()), 0);
  for (const wchar_t* name : {L"fifo", L"zero"}) {
    SCOPED_TRACE(narrow(name));
    FileHandle file;
    EXPECT_FALSE(file.open_read(dir.file(name), true));
    EXPECT_EQ(file.last_error(), kErrorNotPlainFile);
    EXPECT_FALSE(file.open_read_own(dir.file(name)));
    std::string error;
    EXPECT_EQ(hash_file(dir.file(name), {}, &error), "");
    EXPECT_EQ(error, error_text(kErrorNotPlainFile));
    std::string out;
    EXPECT_FALSE(read_file(dir.file(name), out, 100));
  }
  // A regular file is read as before, also through O_NONBLOCK's open.
  ASSERT_TRUE(write_file_atomic(dir.file(L"plain"), "abc"));
  EXPECT_EQ(hash_file(dir.file(L"plain"), {}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zrk
