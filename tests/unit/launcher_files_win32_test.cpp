#include <gtest/gtest.h>

#include "manifest/launcher_files.h"

namespace zrk {
namespace {

TEST(OldLauncherName, DropsOneExeExtensionIgnoringCase) {
  struct Case {
    const wchar_t* self_name;
    const wchar_t* expected;
  } cases[] = {
      {L"ZRKLauncher.exe", L"ZRKLauncher.old.exe"},
      {L"Setup.EXE", L"Setup.old.exe"},
      {L"a.exe", L"a.old.exe"},
      {L".exe", L".exe.old.exe"},  // too short to have a base name
      {L"Launcher", L"Launcher.old.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.self_name)));
    EXPECT_EQ(old_launcher_name(c.self_name), c.expected);
  }
}

}  // namespace
}  // namespace zrk
