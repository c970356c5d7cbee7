// <windows.h> first, in a block of its own: the headers below need its types.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {
namespace {

TEST(FsPathWin32, LongPath) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"C:\\Games\\x", L"\\\\?\\C:\\Games\\x"},
      {L"\\\\srv\\share\\x", L"\\\\?\\UNC\\srv\\share\\x"},
      {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {L"\\\\?\\UNC\\srv\\s", L"\\\\?\\UNC\\srv\\s"},
      {L"relative", L"\\\\?\\relative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.in));
    EXPECT_EQ(long_path(c.in), c.out);
  }
}

TEST(FsPathWin32, ParentJoinAndName) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\dir", L"C:\\", L"dir"},
      {L"C:\\dir\\file", L"C:\\dir", L"file"},
      {L"C:/dir/file", L"C:/dir", L"file"},
      {L"C:\\dir/mixed", L"C:\\dir", L"mixed"},
      {L"file.txt", L"", L"file.txt"},
      {L"\\\\srv\\share\\x", L"\\\\srv\\share", L"x"},
      {L"C:\\", L"C:\\", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.path));
    EXPECT_EQ(parent_path(c.path), c.parent);
    EXPECT_EQ(file_name_of(c.path), c.name);
  }
  EXPECT_EQ(join_path(L"", L"a"), L"a");
  EXPECT_EQ(join_path(L"C:\\", L"a"), L"C:\\a");
  EXPECT_EQ(join_path(L"C:\\x", L"a"), L"C:\\x\\a");
}

TEST(FsPathWin32, FullPath) {
  EXPECT_EQ(full_path(L"C:\\x\\"), L"C:\\x");
  EXPECT_EQ(full_path(L"C:\\"), L"C:\\");
  EXPECT_EQ(full_path(L"C:\\a\\.\\b\\..\\c"), L"C:\\a\\c");
  EXPECT_EQ(full_path(L"C:/a/b/"), L"C:\\a\\b");
}

class FsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { set_fs_retry_delay_divisor(20); }
  void TearDown() override { set_fs_retry_delay_divisor(1); }
  test::ScratchDir dir;
};

TEST_F(FsWin32Test, PathsBeyond260Characters) {
  std::wstring deep = dir.path();
  const std::wstring segment(60, L'd');
  for (int i = 0; i < 5; ++i) deep = join_path(deep, segment + std::to_wstring(i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(create_directories(deep));
  EXPECT_TRUE(is_directory(deep));
  const std::wstring file = join_path(deep, std::wstring(40, L'f') + L".txt");
  ASSERT_TRUE(write_file_atomic(file, "long"));
  std::string out;
  ASSERT_TRUE(read_file(file, out, 10));
  EXPECT_EQ(out, "long");
  std::uint64_t size = 0;
  std::uint64_t time = 0;
  ASSERT_TRUE(file_info(file, size, time));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(list_directory(deep).size(), 1u);
  EXPECT_EQ(hash_file(file, nullptr), sha256_hex("long"));
  std::uint32_t error = 0;
  const std::wstring moved = join_path(deep, L"moved");
  ASSERT_TRUE(move_file(file, moved, error));
  ASSERT_TRUE(copy_file(moved, file, error));
  EXPECT_TRUE(delete_file(moved, error));
  EXPECT_TRUE(delete_file(file, error));
  EXPECT_FALSE(is_file(file));
  EXPECT_GT(free_disk_space(deep), 0u);
}

TEST_F(FsWin32Test, MoveOntoTargetHeldWithoutSharingFailsAfterRetries) {
  const std::wstring from = dir.file(L"from");
  const std::wstring to = dir.file(L"to");
  ASSERT_TRUE(write_file_atomic(from, "new"));
  ASSERT_TRUE(write_file_atomic(to, "old"));
  FileHandle holder;
  ASSERT_TRUE(holder.open_always(to, FileShare::none));
  std::uint32_t error = 0;
  EXPECT_FALSE(move_file(from, to, error));
  // Windows refuses the replacement as a sharing violation; Wine answers
  // access denied. Both are retried before the call gives up.
  EXPECT_TRUE(error == 32u || error == 5u) << error;
  EXPECT_TRUE(is_file(from));
  holder.close();
  EXPECT_TRUE(move_file(from, to, error));
}

TEST_F(FsWin32Test, HeldSourceCannotBeMovedOrDeleted) {
  const std::wstring path = dir.file(L"held");
  ASSERT_TRUE(write_file_atomic(path, "x"));
  FileHandle holder;
  ASSERT_TRUE(holder.open_always(path, FileShare::none));
  std::uint32_t error = 0;
  EXPECT_FALSE(delete_file(path, error));
  EXPECT_EQ(error, 32u);
  EXPECT_FALSE(move_file(path, dir.file(L"elsewhere"), error));
  EXPECT_EQ(error, 32u);
  std::string hash_error;
  EXPECT_EQ(hash_file(path, nullptr, &hash_error), "");
  EXPECT_EQ(hash_error.substr(hash_error.size() - 10), "(error 32)");
  holder.close();
  EXPECT_TRUE(delete_file(path, error));
}

TEST_F(FsWin32Test, WriteAtomicWhileTargetIsHeldCleansUp) {
  const std::wstring path = dir.file(L"state.txt");
  ASSERT_TRUE(write_file_atomic(path, "old"));
  FileHandle holder;
  ASSERT_TRUE(holder.open_always(path, FileShare::none));
  EXPECT_FALSE(write_file_atomic(path, "new"));
  EXPECT_FALSE(is_file(path + L".tmp"));
  holder.close();
  std::string out;
  ASSERT_TRUE(read_file(path, out, 10));
  EXPECT_EQ(out, "old");
}

TEST_F(FsWin32Test, FileInfoReportsTheLastWriteTime) {
  const std::wstring path = dir.file(L"timed");
  ASSERT_TRUE(write_file_atomic(path, "abc"));
  const std::uint64_t when = 133541212290421234ull;  // 2024-03-05 14:07:09.0421234 UTC
  {
    HANDLE h = CreateFileW(long_path(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(when);
    ft.dwHighDateTime = static_cast<DWORD>(when >> 32);
    const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    ASSERT_TRUE(ok);
  }
  std::uint64_t size = 0;
  std::uint64_t time = 0;
  ASSERT_TRUE(file_info(path, size, time));
  EXPECT_EQ(time, when);
}

TEST_F(FsWin32Test, SetHiddenMarksTheFolder) {
  const std::wstring folder = dir.file(L".zrk_patch");
  ASSERT_TRUE(create_directories(folder));
  set_hidden(folder);
  const DWORD attributes = GetFileAttributesW(long_path(folder).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(is_directory(folder));
}

TEST(TextWin32, QuotedArgumentsSplitBackExactly) {
  const wchar_t* args[] = {L"plain",      L"",           L"C:\\Program Files\\x", L"a b\\",
                           L"say \"hi\"", L"a\\\\\"b c", L"\\\\srv\\share\\",     L"tab\there"};
  std::wstring line = L"prog.exe";
  for (const wchar_t* arg : args) line += L" " + quote_arg(arg);
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(count, static_cast<int>(1 + sizeof args / sizeof args[0]));
  for (int i = 1; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::wstring(split[i]), args[i - 1]);
  }
  LocalFree(split);
}

TEST(TextWin32, OrdinalComparisonIgnoresLocale) {
  // The Turkish dotless and dotted i are not folded onto ASCII i by the
  // ordinal comparison; plain letters are.
  EXPECT_FALSE(equal_ci(L"\u0131", L"i"));
  EXPECT_FALSE(equal_ci(L"\u0130", L"i"));
  EXPECT_TRUE(equal_ci(L"I", L"i"));
  // Embedded zeros are compared, not treated as ends.
  EXPECT_FALSE(equal_ci(std::wstring(L"a\0b", 3), std::wstring(L"a\0c", 3)));
  EXPECT_TRUE(equal_ci(std::wstring(L"a\0b", 3), std::wstring(L"A\0B", 3)));
}

TEST(FsWin32, FolderSymbolicLinkCountsAsLeadingOutside) {
  test::ScratchDir dir;
  const std::wstring root = dir.file(L"game");
  const std::wstring elsewhere = dir.file(L"elsewhere");
  ASSERT_TRUE(create_directories(join_path(root, L"real")));
  ASSERT_TRUE(create_directories(elsewhere));
  const std::wstring link = join_path(root, L"data");
  if (!CreateSymbolicLinkW(long_path(link).c_str(), elsewhere.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "no folder symbolic links here (error " << GetLastError() << ")";
  }
  // Wine makes the link but reports no entry with the reparse attribute
  // under that name; the rule can only be shown where the OS does.
  const DWORD attributes = GetFileAttributesW(long_path(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "the link is not reported as a reparse point here";
  }
  EXPECT_EQ(outside_folder_link(root, join_path(link, L"x.pak")), link);
  EXPECT_EQ(outside_folder_link(root, join_path(join_path(link, L"sub"), L"x.pak")), link);
  EXPECT_EQ(outside_folder_link(root, join_path(join_path(root, L"real"), L"x.pak")), L"");
  EXPECT_EQ(outside_folder_link(root, join_path(join_path(root, L"new"), L"x.pak")), L"");
}

}  // namespace
}  // namespace zrk
