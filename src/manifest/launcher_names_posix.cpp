#include "manifest/launcher_names.h"

namespace zrk {

namespace {
// The Windows names stay protected too: one release can serve both builds.
constexpr std::string_view kNames[] = {"ZRKLauncher.exe",     "ZRKLauncher.new.exe",
                                       "ZRKLauncher.old.exe", "ZRKLauncher",
                                       "ZRKLauncher.new",     "ZRKLauncher.old"};
}  // namespace

LauncherNames protected_launcher_names() { return {kNames, sizeof(kNames) / sizeof(kNames[0])}; }

}  // namespace zrk
