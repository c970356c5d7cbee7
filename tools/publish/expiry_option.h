// --expires-in DAYS, which release, promote, rollback and refresh share: the
// UTC time written as the manifest's "expires" (manifest/expiry.h), and how
// the commands show it. No expiry unless asked. Pure but for the clock read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli.h"
#include "manifest/manifest.h"
#include "report.h"

namespace zrk::publish {

// The longest --expires-in: ten years; beyond that an expiry protects nothing.
inline constexpr std::uint64_t kMaxExpiryDays = 3650;

// The option's expiry, counted from `now` (seconds since 1970 UTC); empty
// when the option is absent. False with a usage error for anything but 1 to
// kMaxExpiryDays days.
[[nodiscard]] bool expires_in_option(const ParsedArgs& o, std::int64_t now,
                                     std::optional<std::int64_t>& expires, std::string& error);

// The same from the computer's clock now.
[[nodiscard]] bool expires_in_option(const ParsedArgs& o, std::optional<std::int64_t>& expires,
                                     std::string& error);

// "2027-01-31T00:00:00Z", or "never" when the manifest has no expiry.
std::string expiry_text(const Manifest& m);

// Adds "expires" to a --json object when the manifest has an expiry.
void add_expiry(JsonObject& json, const Manifest& m);

}  // namespace zrk::publish
