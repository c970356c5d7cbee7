// The platform's names for the launcher's own files. Windows: ZRKLauncher.exe,
// ZRKLauncher.new.exe, <base>.old.exe, ZRK.exe; Linux: ZRKLauncher,
// ZRKLauncher.new, <base>.old, ZRK.
#pragma once

#include <string>

namespace zrk {

// The launcher's usual file name, as the user-facing texts name it.
extern const wchar_t kLauncherFileName[];
// The new launcher's name while a self-update puts it in place.
extern const wchar_t kNewLauncherName[];
// The start program when no usable installed manifest names one.
extern const char kDefaultStartProgram[];

// The name the running launcher `self_name` is moved aside to during a
// self-update, and removed under at the next start. Pure.
std::wstring old_launcher_name(const std::wstring& self_name);

}  // namespace zrk
