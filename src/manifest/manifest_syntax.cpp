// Version, channel-name and digest syntax, and version comparison.
#include <cstdint>
#include <cstring>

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

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte of word that lies in lo..hi. Every byte of word
// must be below 0x80, so the per-byte sums never carry into the next byte:
// x >= lo sets the high bit of x + (0x80 - lo), x <= hi keeps the high bit
// of x + (0x7F - hi) clear.
std::uint64_t bytes_in_range(std::uint64_t word, unsigned char lo, unsigned char hi) {
  const std::uint64_t at_least_lo = word + kEachByte * (0x80u - lo);
  const std::uint64_t above_hi = word + kEachByte * (0x7Fu - hi);
  return at_least_lo & ~above_hi & kHighBits;
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  // Eight digits at a time and without an early exit: every file of a large
  // manifest is checked, and the rare rejection need not be fast.
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < 64; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t digits = bytes_in_range(word, '0', '9') | bytes_in_range(word, 'a', 'f');
    bad |= (word & kHighBits) | (digits ^ kHighBits);
  }
  return bad == 0;
}

}  // namespace zrk
