#include "app/launcher_files.h"

namespace zrk {

extern const wchar_t kLauncherFileName[] = L"ZRKLauncher";
extern const wchar_t kNewLauncherName[] = L"ZRKLauncher.new";
extern const char kDefaultStartProgram[] = "ZRK";

// Linux programs carry no extension, so the old copy is the name plus ".old".
std::wstring old_launcher_name(const std::wstring& self_name) { return self_name + L".old"; }

}  // namespace zrk
