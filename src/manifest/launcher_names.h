// The launcher's fixed file names on this platform (its running name, its
// transient update copy and its old copy), which no manifest may manage in
// the install folder. Internal to src/manifest; the table is read-only.
#pragma once

#include <cstddef>
#include <string_view>

namespace zrk {

struct LauncherNames {
  const std::string_view* names;
  std::size_t count;
};

LauncherNames protected_launcher_names();

}  // namespace zrk
