#include <gtest/gtest.h>

#include <string>

#include "manifest/managed_path.h"

namespace zrk {
namespace {

// The Linux launcher's own names are protected beside the Windows ones.
TEST(CheckManagedPathPosix, LinuxLauncherNames) {
  struct Case {
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {"ZRKLauncher", false},     {"zrklauncher.new", false}, {"ZRKLauncher.old", false},
      {"ZRKLauncher.exe", false}, {"bin/ZRKLauncher", true},  {"ZRKLauncher.older", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string message;
    EXPECT_EQ(check_managed_path(c.path, L"ZRKLauncher", message), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(message, "the launcher is not managed as a game file");
    }
  }
}

}  // namespace
}  // namespace zrk
