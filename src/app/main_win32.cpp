#include <windows.h>

#include "app/version.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Placeholder until the worker lands; referencing the marker keeps it linked.
  volatile char first = zrk::kVersionMarker[0];
  (void)first;
  return 99;
}
