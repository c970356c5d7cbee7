#include "test_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "zrk/build_config.h"

namespace zrk::publish {

void run_test_hook(const char* variable) {
  if (!build::kTrustsTestKeys) return;
  const char* command = std::getenv(variable);
  if (command == nullptr || *command == '\0') return;
  if (std::system(command) != 0) {
    std::fprintf(stderr, "zrk-publish: the test hook %s failed\n", variable);
  }
}

}  // namespace zrk::publish
