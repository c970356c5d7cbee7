#include "manifest/launcher_files.h"

#include "support/text.h"

namespace zrk {

namespace {
constexpr std::string_view kProtectedNames[] = {"ZRKLauncher.exe", "ZRKLauncher.new.exe",
                                                "ZRKLauncher.old.exe"};
}  // namespace

extern const wchar_t kLauncherFileName[] = L"ZRKLauncher.exe";
extern const wchar_t kNewLauncherName[] = L"ZRKLauncher.new.exe";

std::wstring old_launcher_name(const std::wstring& self_name) {
  std::wstring base = self_name;
  if (base.size() > 4 && equal_ci(base.substr(base.size() - 4), L".exe"))
    base.resize(base.size() - 4);
  return base + L".old.exe";
}

LauncherNames protected_launcher_names() {
  return {kProtectedNames, sizeof(kProtectedNames) / sizeof(kProtectedNames[0])};
}

}  // namespace zrk
