#include "net/content_range.h"

namespace zrk {
namespace {

// One or more decimal digits at `pos`, accumulated as unsigned 64-bit.
bool read_number(std::string_view s, std::size_t& pos, std::uint64_t& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(s[pos] - '0');
    ++pos;
  }
  return pos > start;
}

}  // namespace

bool read_content_range(std::string_view value, std::uint64_t& first, std::uint64_t& last,
                        bool& length_given, std::uint64_t& length) {
  if (value.size() < 5) return false;
  const std::size_t unit = value.find("bytes");
  if (unit == std::string_view::npos) return false;
  std::size_t pos = unit + 5;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  if (!read_number(value, pos, first)) return false;
  if (pos >= value.size() || value[pos] != '-') return false;
  ++pos;
  if (!read_number(value, pos, last)) return false;
  if (pos >= value.size() || value[pos] != '/') return false;
  ++pos;
  length_given = pos < value.size() && value[pos] != '*';
  length = 0;
  return !length_given || read_number(value, pos, length);
}

bool content_range_matches(std::string_view value, std::uint64_t offset, std::uint64_t total) {
  return content_range_covers(value, offset, total, total);
}

bool content_range_covers(std::string_view value, std::uint64_t offset, std::uint64_t end,
                          std::uint64_t total) {
  std::uint64_t first = 0, last = 0, length = 0;
  bool length_given = false;
  if (!read_content_range(value, first, last, length_given, length)) return false;
  if (length_given && length != total) return false;
  return first == offset && last + 1 == end;
}

}  // namespace zrk
