#include "app/version.h"

namespace zrk {

// Defined out of line so that one copy of the bytes stands in the executable.
extern const char kVersionMarker[] = "ZRKLAUNCHER-VERSION:1.0.0;";

}  // namespace zrk
