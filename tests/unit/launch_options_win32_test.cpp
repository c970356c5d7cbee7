#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/launch_options.h"
#include "support/text.h"

namespace zrk {
namespace {

// The test program's own command line, split by the OS, must come back as the
// arguments the runtime handed to main, without the program path.
TEST(CommandLineArguments, MatchTheProcessArgumentsWithoutTheProgram) {
  const std::vector<std::string> argv = testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  const std::vector<std::wstring> args = command_line_arguments();
  ASSERT_EQ(args.size(), argv.size() - 1);
  for (std::size_t i = 0; i < args.size(); ++i) {
    SCOPED_TRACE(argv[i + 1]);
    EXPECT_EQ(to_utf8(args[i]), argv[i + 1]);
  }
}

// Redirected output (a script's pipe or file) gets UTF-8 with CRLF line ends.
TEST(WriteText, PipeGetsUtf8WithCrLf) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const std::string text = "ZRK Launcher 1.0.0\n\xc3\xa9t\xc3\xa9\n";
  EXPECT_TRUE(write_text(write_end, text));
  CloseHandle(write_end);
  std::string got;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
  CloseHandle(read_end);
  EXPECT_EQ(got, "ZRK Launcher 1.0.0\r\n\xc3\xa9t\xc3\xa9\r\n");
}

TEST(WriteText, FailsOnAClosedHandle) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);  // nobody reads: the write fails
  EXPECT_FALSE(write_text(write_end, "x\n"));
  CloseHandle(write_end);
}

}  // namespace
}  // namespace zrk
