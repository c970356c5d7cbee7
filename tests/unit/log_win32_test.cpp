#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"
#include "support/fs.h"
#include "support/log.h"

namespace zrk {
namespace {

TEST(LogWin32, OthersMayReadButNotWriteTheOpenLog) {
  log_close();
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"launcher.log");
  log_open(path);
  log_write("visible while open");
  HANDLE reader =
      CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) {
    char buffer[256];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
    EXPECT_NE(std::string(buffer, got).find("visible while open"), std::string::npos);
    CloseHandle(reader);
  }
  HANDLE writer =
      CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 32u);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  log_close();
}

TEST(LogWin32, ThreadIdIsTheWin32ThreadId) {
  log_close();
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"launcher.log");
  log_open(path);
  log_write("who");
  log_close();
  std::string text;
  ASSERT_TRUE(read_file(path, text, 4096));
  char expected[32];
  snprintf(expected, sizeof expected, "[%5lu] who\r\n", GetCurrentThreadId());
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace
}  // namespace zrk
