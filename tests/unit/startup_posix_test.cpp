// The install folder formed from the launcher's own path on Linux.
#include <gtest/gtest.h>

#include <string>

#include "app/run_stages.h"
#include "support/text.h"
#include "update/install_layout.h"

namespace zrk {
namespace {

TEST(InstallFolder, FolderPartOfTheOwnPath) {
  struct Case {
    const wchar_t* self_path;
    const wchar_t* install_dir;
    const wchar_t* state_dir;
  } cases[] = {
      {L"/opt/games/zrk/ZRKLauncher", L"/opt/games/zrk", L"/opt/games/zrk/.zrk_patch"},
      {L"/ZRKLauncher", L"/", L"/.zrk_patch"},
      // Three characters with a colon second are no drive root here.
      {L"/:x/ZRKLauncher", L"/:x", L"/:x/.zrk_patch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.self_path));
    const std::wstring install_dir = install_folder_of(c.self_path);
    EXPECT_EQ(install_dir, c.install_dir);
    EXPECT_EQ(InstallLayout::under(install_dir).state_dir, c.state_dir);
  }
  EXPECT_EQ(install_folder_of(L"ZRKLauncher"), L"");
}

}  // namespace
}  // namespace zrk
