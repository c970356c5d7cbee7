#include "app/result_line.h"

#include <gtest/gtest.h>

#include "support/text.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

TEST(ResultLine, SaysWhatBecameOfTheUpdateAndTheGame) {
  struct Case {
    ExitCode code;
    bool launched;
    bool no_launch;
    const char* message;
    const char* line;  // "%s" stands for the product name
  };
  const Case cases[] = {
      {0, false, true, "updated to 1.3",
       "Updated to version 1.3; %s was not started (--no-launch)."},
      {0, true, false, "updated to 1.3", "Updated to version 1.3; %s was started."},
      {0, true, false, "up to date 1.2", "Up to date (version 1.2); %s was started."},
      {0, false, true, "up to date 1.2",
       "Up to date (version 1.2); %s was not started (--no-launch)."},
      // The offline fallback: what was started, or with --no-launch that nothing was.
      {10, true, false, "Could not connect",
       "Not updated; the installed version of %s was started."},
      {10, false, true, "Could not connect",
       "Not updated; the installed version of %s was not started (--no-launch)."},
      {21, false, true, "x",
       "Not updated; the installed version of %s was not started (--no-launch)."},
      {11, false, false, "Could not connect",
       "Not updated; %s is not installed in this folder, so nothing was started."},
      // A failed download may still have started the installed version; --no-launch aside.
      {30, true, false, "http 404",
       "The update could not be downloaded; the installed version of %s was started."},
      {30, false, true, "http 404", "The update could not be downloaded."},
      {31, false, false, "not enough disk space", "Not enough free disk space for the update."},
      {40, false, false, "ZRK is running", "Not updated: %s kept running."},
      {41, false, false, "", "Another launcher is already running in this folder."},
      {42, false, false, "disk error",
       "Not updated: the update could not be installed in this folder."},
      {50, false, false, "launcher updated to 1.0.1",
       "The launcher was updated; the new launcher goes on."},
      {60, false, false, "", "Cancelled."},
      {70, false, false, "updated to 1.3", "%s could not be started."},
      {99, false, false, "", "The launcher stopped (exit code 99)."},
  };
  const std::string product = to_utf8(build::kProductW);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.message);
    std::string expected = c.line;
    const std::size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, product);
    EXPECT_EQ(to_utf8(result_line(c.code, c.launched, c.no_launch, c.message)), expected);
  }
}

}  // namespace
}  // namespace zrk
