// Version, channel-name and digest syntax, and version comparison.
#include <cstdint>

#include "manifest/manifest.h"

namespace zrk {

namespace {

constexpr std::size_t kMaxVersionBytes = 32;
constexpr std::size_t kMaxVersionComponents = 4;
constexpr std::uint64_t kMaxVersionComponent = 1000000000;
constexpr std::size_t kMaxChannelBytes = 32;

// Scans version once; on success fills components and their count.
bool scan_version(std::string_view version, std::uint64_t (&components)[kMaxVersionComponents],
                  std::size_t& count) {
  if (version.empty() || version.size() > kMaxVersionBytes) return false;
  count = 0;
  std::uint64_t value = 0;
  bool has_digit = false;
  for (char c : version) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > kMaxVersionComponent) return false;
      has_digit = true;
    } else if (c == '.' && has_digit) {
      if (count == kMaxVersionComponents) return false;
      components[count++] = value;
      value = 0;
      has_digit = false;
    } else {
      return false;
    }
  }
  if (!has_digit || count == kMaxVersionComponents) return false;
  components[count++] = value;
  return true;
}

}  // namespace

bool is_valid_version(std::string_view version) {
  std::uint64_t components[kMaxVersionComponents];
  std::size_t count = 0;
  return scan_version(version, components, count);
}

int compare_versions(std::string_view a, std::string_view b) {
  std::uint64_t left[kMaxVersionComponents] = {};
  std::uint64_t right[kMaxVersionComponents] = {};
  std::size_t left_count = 0;
  std::size_t right_count = 0;
  if (!scan_version(a, left, left_count) || !scan_version(b, right, right_count)) return 0;
  // Missing components stay 0 from the initialisers.
  for (std::size_t i = 0; i < kMaxVersionComponents; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

bool is_valid_channel_name(std::string_view channel) {
  if (channel.empty() || channel.size() > kMaxChannelBytes) return false;
  for (char c : channel) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

struct HexDigits {
  bool digit[256] = {};
  constexpr HexDigits() {
    for (int c = '0'; c <= '9'; ++c) digit[c] = true;
    for (int c = 'a'; c <= 'f'; ++c) digit[c] = true;
  }
};
constexpr HexDigits kHexDigits;

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  // Without an early exit: a branch per byte costs more than the rare
  // rejection saves when every file of a large manifest is checked.
  bool ok = true;
  for (char c : text) ok &= kHexDigits.digit[static_cast<unsigned char>(c)];
  return ok;
}

}  // namespace zrk
