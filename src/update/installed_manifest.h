// The copy of the release recorded as installed (installed_manifest.json and
// .sig in the state folder, written by record_installed): read, verified with
// a built-in key and judged by the manifest rules, as on the day it was
// accepted. The identity, channel and serial checks of a fresh manifest do
// not apply: this is what is on disk. Blocking file I/O; worker thread.
#pragma once

#include <string>

#include "manifest/manifest.h"
#include "update/install_layout.h"

namespace zrk {

enum class InstalledManifest {
  none,      // a copy is missing or cannot be read: no release recorded
  unusable,  // read, but the signature, the JSON or the rules refused it
  usable,
};

// Loads the recorded release into `out`; on unusable `error` says why.
InstalledManifest load_installed_manifest(const InstallLayout& layout, const std::wstring& own_name,
                                          Manifest& out, std::string& error);

}  // namespace zrk
