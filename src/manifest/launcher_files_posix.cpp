#include "manifest/launcher_files.h"

namespace zrk {

namespace {
// The Windows names stay protected too: one release can serve both builds.
constexpr std::string_view kProtectedNames[] = {"ZRKLauncher.exe",     "ZRKLauncher.new.exe",
                                                "ZRKLauncher.old.exe", "ZRKLauncher",
                                                "ZRKLauncher.new",     "ZRKLauncher.old"};
}  // namespace

extern const wchar_t kLauncherFileName[] = L"ZRKLauncher";
extern const wchar_t kNewLauncherName[] = L"ZRKLauncher.new";

// Linux programs carry no extension, so the old copy is the name plus ".old".
std::wstring old_launcher_name(const std::wstring& self_name) { return self_name + L".old"; }

LauncherNames protected_launcher_names() {
  return {kProtectedNames, sizeof(kProtectedNames) / sizeof(kProtectedNames[0])};
}

}  // namespace zrk
