// The manifest's "expires": the UTC time syntax, its two printed forms, the
// member as the reader takes it, and the day of clock difference.
#include "manifest/expiry.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

TEST(UtcTime, ReadsRealDatesOnly) {
  const struct {
    const char* text;
    bool ok;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2000-02-29T12:34:56Z", true, 951827696},
      {"2024-12-31T23:59:59Z", true, 1735689599},
      {"2027-01-31T00:00:00Z", true, 1801353600},
      {"9999-12-31T23:59:59Z", true, kLatestUtcTime},
      {"2027-02-29T00:00:00Z", false, 0},  // not a leap year
      {"2100-02-29T00:00:00Z", false, 0},  // nor is a century unless divisible by 400
      {"2027-04-31T00:00:00Z", false, 0},
      {"2027-13-01T00:00:00Z", false, 0},
      {"2027-00-10T00:00:00Z", false, 0},
      {"2027-01-00T00:00:00Z", false, 0},
      {"2027-01-31T24:00:00Z", false, 0},
      {"2027-01-31T23:60:00Z", false, 0},
      {"2027-01-31T23:59:60Z", false, 0},
      {"1969-12-31T23:59:59Z", false, 0},
      {"2027-01-31 00:00:00Z", false, 0},
      {"2027-01-31T00:00:00", false, 0},
      {"2027-01-31T00:00:00+01:00", false, 0},
      {"2027-01-31T00:00:00.5Z", false, 0},
      {"2027-01-31t00:00:00z", false, 0},
      {"2027-1-31T00:00:00Z", false, 0},
      {"+027-01-31T00:00:00Z", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t seconds = -1;
    ASSERT_EQ(parse_utc_time(c.text, seconds), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(utc_time_text(seconds), c.text);
  }
}

TEST(UtcTime, PlayersReadMinutesAndTheZone) {
  EXPECT_EQ(utc_time_display(1801353600), "2027-01-31 00:00 UTC");
  EXPECT_EQ(utc_time_display(951827696), "2000-02-29 12:34 UTC");
}

TEST(Expiry, ADayOfClockDifferenceIsAllowed) {
  const std::int64_t expires = 1801353600;
  EXPECT_FALSE(has_expired(expires, expires - 1));
  EXPECT_FALSE(has_expired(expires, expires));
  EXPECT_FALSE(has_expired(expires, expires + kExpiryAllowanceSeconds));
  EXPECT_TRUE(has_expired(expires, expires + kExpiryAllowanceSeconds + 1));
  // A clock set far back, or far forward, does not wrap around.
  EXPECT_FALSE(has_expired(kLatestUtcTime, 0));
  EXPECT_TRUE(has_expired(0, kLatestUtcTime));
}

std::string manifest_text(const std::string& expires_member) {
  return std::string("{\"format\": 1, \"product\": \"") + build::kProduct +
         "\", \"channel\": \"live\", \"version\": \"1.0\", \"serial\": 3, \"exe\": \"game.exe\"" +
         expires_member + ", \"files\": [{\"path\": \"game.exe\", \"size\": 1, \"sha256\": \"" +
         std::string(64, 'a') + "\"}]}";
}

TEST(Expiry, TheMemberAsTheManifestReaderTakesIt) {
  const struct {
    const char* name;
    std::string member;
    bool ok;
    std::optional<std::int64_t> expires;
    const char* error;
  } cases[] = {
      {"absent", "", true, std::nullopt, ""},
      {"null", ", \"expires\": null", true, std::nullopt, ""},
      {"a time", ", \"expires\": \"2027-01-31T00:00:00Z\"", true, 1801353600, ""},
      {"a number", ", \"expires\": 1801353600", false, std::nullopt,
       "\"expires\" must be a string"},
      {"a local time", ", \"expires\": \"2027-01-31T00:00:00\"", false, std::nullopt,
       "\"expires\" must be a UTC time such as \"2027-01-31T00:00:00Z\""},
      // What a launcher of today makes of a member it does not know: nothing.
      {"unknown members", ", \"mirror_hint\": \"eu\", \"later\": {\"x\": [1]}", true, std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue root;
    std::string error;
    ASSERT_TRUE(parse_json(manifest_text(c.member), root, error)) << error;
    std::optional<std::int64_t> expires = 7;
    EXPECT_EQ(read_expiry(root, expires, error), c.ok);
    Manifest m;
    EXPECT_EQ(parse_manifest(root, L"ZRKLauncher", m, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(expires, c.expires);
      EXPECT_EQ(m.expires, c.expires);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace zrk
