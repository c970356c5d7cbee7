// The install folder and the state folders formed from the launcher's own
// path, as the OS reports it, on Windows.
#include <gtest/gtest.h>

#include <string>

#include "app/run_stages.h"
#include "support/text.h"
#include "update/install_layout.h"

namespace zrk {
namespace {

TEST(InstallFolder, FromTheReportedPathWithDriveRootAndUncShares) {
  struct Case {
    const wchar_t* reported;
    const wchar_t* install_dir;
    const wchar_t* state_dir;
  } cases[] = {
      {L"\\\\?\\C:\\Games\\ZRK\\ZRKLauncher.exe", L"C:\\Games\\ZRK", L"C:\\Games\\ZRK\\.zrk_patch"},
      {L"\\\\?\\UNC\\srv\\share\\ZRK\\ZRKLauncher.exe", L"\\\\srv\\share\\ZRK",
       L"\\\\srv\\share\\ZRK\\.zrk_patch"},
      {L"D:\\ZRKLauncher.exe", L"D:", L"D:\\.zrk_patch"},
      {L"\\\\?\\D:\\Setup.EXE", L"D:", L"D:\\.zrk_patch"},
      {L"C:/Games/ZRK/ZRKLauncher.exe", L"C:/Games/ZRK", L"C:/Games/ZRK\\.zrk_patch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.reported));
    const std::wstring install_dir = install_folder_of(without_long_prefix(c.reported));
    EXPECT_EQ(install_dir, c.install_dir);
    EXPECT_EQ(InstallLayout::under(install_dir).state_dir, c.state_dir);
  }
  // No folder part: the run cannot know its folder.
  EXPECT_EQ(install_folder_of(L"ZRKLauncher.exe"), L"");
}

}  // namespace
}  // namespace zrk
