#include <gtest/gtest.h>

#include <string>

#include "manifest/managed_path.h"

namespace zrk {
namespace {

// On Windows a file named like the Linux launcher is an ordinary game file.
TEST(CheckManagedPathWin32, LinuxLauncherNamesAreGameFiles) {
  for (const char* path : {"ZRKLauncher", "ZRKLauncher.new", "ZRKLauncher.old"}) {
    SCOPED_TRACE(path);
    std::string message;
    EXPECT_TRUE(check_managed_path(path, L"ZRKLauncher.exe", message)) << message;
  }
}

}  // namespace
}  // namespace zrk
