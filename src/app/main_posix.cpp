#include <cstdio>

#include "app/version.h"

int main() {
  // Placeholder until the worker lands; referencing the marker keeps it linked.
  std::fputs(zrk::kVersionMarker, stdout);
  return 99;
}
