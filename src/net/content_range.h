// The check of a 206 answer's Content-Range header against the request.
//
// Pure computation; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zrk {

// True when `value` reads "bytes <first>-<last>/<length>" (spaces after
// "bytes" optional, a length of "*" or none not compared, anything after the
// length's digits ignored) with first == offset, last + 1 == total and, when
// given, length == total.
[[nodiscard]] bool content_range_matches(std::string_view value, std::uint64_t offset,
                                         std::uint64_t total);
// The same for a bounded request of bytes offset to end - 1 of a total-byte
// file: first == offset, last + 1 == end and, when given, length == total.
[[nodiscard]] bool content_range_covers(std::string_view value, std::uint64_t offset,
                                        std::uint64_t end, std::uint64_t total);

}  // namespace zrk
