#include "manifest/launcher_names.h"

namespace zrk {

namespace {
constexpr std::string_view kNames[] = {"ZRKLauncher.exe", "ZRKLauncher.new.exe",
                                       "ZRKLauncher.old.exe"};
}  // namespace

LauncherNames protected_launcher_names() { return {kNames, sizeof(kNames) / sizeof(kNames[0])}; }

}  // namespace zrk
