// The optional "expires" member of a manifest: the UTC time after which a
// launcher no longer takes the manifest from a server, so that a mirror
// cannot hold players on an old release for ever. Written as
// "2027-01-31T00:00:00Z"; launchers that predate it ignore the member.
//
// Pure functions, no I/O, any thread. Times are seconds since
// 1970-01-01T00:00:00Z.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/json.h"

namespace zrk {

// How far the player's clock may run ahead before a manifest counts as
// expired: a day, so that a wrong time zone or a slightly wrong clock never
// costs an update.
inline constexpr std::int64_t kExpiryAllowanceSeconds = 86400;

// The latest time the member may name (9999-12-31T23:59:59Z).
inline constexpr std::int64_t kLatestUtcTime = 253402300799;

// Reads exactly "YYYY-MM-DDTHH:MM:SSZ" (a real date, 1970 to 9999).
[[nodiscard]] bool parse_utc_time(std::string_view text, std::int64_t& seconds);

// The member's form of `seconds` (0 to kLatestUtcTime): "2027-01-31T00:00:00Z".
std::string utc_time_text(std::int64_t seconds);

// The form a player reads: "2027-01-31 00:00 UTC".
std::string utc_time_display(std::int64_t seconds);

// The root's "expires" into `expires` (empty when absent or null); false
// with an error when it is not such a time.
[[nodiscard]] bool read_expiry(const JsonValue& root, std::optional<std::int64_t>& expires,
                               std::string& error);

// True when `now` is more than the allowance past `expires`.
[[nodiscard]] bool has_expired(std::int64_t expires, std::int64_t now);

}  // namespace zrk
