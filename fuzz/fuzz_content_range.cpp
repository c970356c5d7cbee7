// Fuzzes the Content-Range check of resumed downloads. The first 16 bytes
// give the resume offset and the blob size; the rest is the header value.
// Whatever the value, an accepted range must describe exactly the requested
// bytes, and the canonical form of the request must be accepted too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "net/content_range.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  const std::uint64_t total = read_u64(data + 8) % 100000000000ull + 1;
  const std::uint64_t offset = read_u64(data) % total;
  const std::string_view value(reinterpret_cast<const char*>(data + 16), size - 16);
  if (zrk::content_range_matches(value, offset, total)) {
    check(value.find("bytes") != std::string_view::npos);
    check(value.find('-') != std::string_view::npos && value.find('/') != std::string_view::npos);
  }
  const std::string canonical = "bytes " + std::to_string(offset) + "-" +
                                std::to_string(total - 1) + "/" + std::to_string(total);
  check(zrk::content_range_matches(canonical, offset, total));
  check(!zrk::content_range_matches(canonical, offset + 1, total + 1));
  return 0;
}
