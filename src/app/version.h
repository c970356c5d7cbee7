#pragma once

namespace zrk {

// The launcher's version, as sent in the user agent and logged at start.
inline constexpr char kLauncherVersion[] = "1.0.0";

// The version marker, kept contiguous in the executable so that tools can find
// the version of a launcher file without running it.
extern const char kVersionMarker[];

}  // namespace zrk
