// The launcher file a release offers players for a self-update: opened once,
// its version read from the marker the launcher build puts in it
// ("ZRKLAUNCHER-VERSION:<version>;", from ZRK_LAUNCHER_VERSION), then hashed
// and copied from the same descriptor. Blocking I/O on the calling thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files.h"

namespace zrk::publish {

struct LauncherFile {
  std::unique_ptr<UniqueFd> fd;
  std::string name;     // for messages: the launcher "<path>"
  std::string version;  // the version for the manifest
};

// Opens `path`, which must be a regular file carrying one version marker, and
// sets the version: the marker's, or `given` (--launcher-version) when that is
// not empty and names the same version. A file without a marker, with two
// that differ, or a `given` version other than the marker's is refused with a
// message saying what to do.
[[nodiscard]] bool open_launcher_file(const std::string& path, const std::string& given,
                                      LauncherFile& out, std::string& error);

// The versions of the markers in `bytes`, each once, in order. A marker whose
// version does not have version syntax is not one.
std::vector<std::string> find_version_markers(const std::string& bytes);

}  // namespace zrk::publish
