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

}  // namespace
}  // namespace zrk
