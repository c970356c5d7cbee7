#pragma once

#include <string>

#include "zrk/build_config.h"

namespace zrk {

// The launcher's version, as sent in the user agent and logged at start; one
// source for it, the project's version in CMake.
inline constexpr const char* kLauncherVersion = build::kVersion;

// The version marker, kept contiguous in the executable so that tools can find
// the version of a launcher file without running it.
extern const char kVersionMarker[];

// The --version text: the version, the build's default server and whether the
// build trusts the committed test keys. Lines end in "\n".
std::string version_text();

}  // namespace zrk
