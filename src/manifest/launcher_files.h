// The launcher's own file names on this platform, in one table. Windows:
// ZRKLauncher.exe, ZRKLauncher.new.exe, <base>.old.exe; Linux: ZRKLauncher,
// ZRKLauncher.new, <base>.old; and the build's default start program. The manifest rules keep a
// release from managing them; the run uses them to start, replace and clean
// up after itself. Read-only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zrk/build_config.h"

namespace zrk {

// The launcher's hidden state folder in the install folder, the same on every
// platform; no manifest may manage it.
inline constexpr char kStateFolderName[] = ".zrk_patch";
inline constexpr wchar_t kStateFolderNameW[] = L".zrk_patch";

// The launcher's usual file name, as the user-facing texts name it.
extern const wchar_t kLauncherFileName[];
// The new launcher's name while a self-update puts it in place.
extern const wchar_t kNewLauncherName[];
// The start program when no usable installed manifest names one: the build's
// ZRK_DEFAULT_PROGRAM (ZRK.exe on Windows, ZRK on Linux unless set).
inline constexpr const char* kDefaultStartProgram = build::kDefaultProgram;

// The name the running launcher `self_name` is moved aside to during a
// self-update, and removed under at the next start. Pure.
std::wstring old_launcher_name(const std::wstring& self_name);

// The launcher's fixed names (its running name, its transient update copy and
// its old copy) that no manifest may manage in the install folder.
struct LauncherNames {
  const std::string_view* names;
  std::size_t count;
};

LauncherNames protected_launcher_names();

}  // namespace zrk
