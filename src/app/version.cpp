#include "app/version.h"

#include "support/test_keys_warning.h"
#include "support/text.h"
#include "zrk/build_config.h"
#include "zrk/version.h"

namespace zrk {

// Defined out of line so that one copy of the bytes stands in the executable.
extern const char kVersionMarker[] = "ZRKLAUNCHER-VERSION:" ZRK_VERSION_TEXT ";";

std::string version_text() {
  return std::string("ZRK Launcher ") + kLauncherVersion + "\n" + "product: " + build::kProduct +
         "\n" + "default server: " + to_utf8(build::kDefaultServer) + "\n" +
         "trusts test keys: " + (trusts_test_keys() ? "yes" : "no") + "\n";
}

}  // namespace zrk
