// The SHA-256 digest of a managed file as its 64 hexadecimal digits, held
// inside the record: a release of a hundred thousand files then costs no
// heap block per digest. Empty for remove entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zrk {

class DigestText {
 public:
  static constexpr std::size_t kCapacity = 64;

  DigestText() = default;
  // Text longer than kCapacity leaves the digest empty, which matches no
  // file, so a caller's mistake shows as a mismatch and never as a
  // shortened digest that might pass for another.
  explicit DigestText(std::string_view text) { *this = text; }
  DigestText& operator=(std::string_view text) {
    size_ = 0;
    if (text.size() == kCapacity) {
      // The usual length, copied as a fixed block.
      std::memcpy(digits_, text.data(), kCapacity);
      size_ = kCapacity;
    } else if (text.size() < kCapacity) {
      std::memcpy(digits_, text.data(), text.size());
      size_ = static_cast<std::uint8_t>(text.size());
    }
    return *this;
  }

  std::string_view view() const { return std::string_view(digits_, size_); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

  friend bool operator==(const DigestText& a, const DigestText& b) { return a.view() == b.view(); }
  friend bool operator==(const DigestText& a, std::string_view b) { return a.view() == b; }
  friend bool operator<(const DigestText& a, const DigestText& b) { return a.view() < b.view(); }

 private:
  char digits_[kCapacity] = {};
  std::uint8_t size_ = 0;
};

}  // namespace zrk
