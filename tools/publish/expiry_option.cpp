#include "expiry_option.h"

#include <ctime>

#include "manifest/expiry.h"
#include "publish_step.h"

namespace zrk::publish {

bool expires_in_option(const ParsedArgs& o, std::int64_t now, std::optional<std::int64_t>& expires,
                       std::string& error) {
  expires.reset();
  if (!o.has("expires-in")) return true;
  std::uint64_t days = 0;
  if (!parse_u64(o.get("expires-in"), days) || days == 0 || days > kMaxExpiryDays) {
    error = "--expires-in must be a number of days from 1 to " + std::to_string(kMaxExpiryDays);
    return false;
  }
  expires = now + static_cast<std::int64_t>(days) * 86400;
  return true;
}

bool expires_in_option(const ParsedArgs& o, std::optional<std::int64_t>& expires,
                       std::string& error) {
  return expires_in_option(o, static_cast<std::int64_t>(std::time(nullptr)), expires, error);
}

std::string expiry_text(const Manifest& m) {
  return m.expires.has_value() ? utc_time_text(*m.expires) : std::string("never");
}

void add_expiry(JsonObject& json, const Manifest& m) {
  if (m.expires.has_value()) json.add("expires", utc_time_text(*m.expires));
}

}  // namespace zrk::publish
