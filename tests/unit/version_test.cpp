#include <gtest/gtest.h>

#include <cstring>

#include "app/version.h"

TEST(Version, MarkerCarriesTheVersion) {
  const std::string marker = zrk::kVersionMarker;
  EXPECT_EQ(marker, std::string("ZRKLAUNCHER-VERSION:") + zrk::kLauncherVersion + ";");
}
