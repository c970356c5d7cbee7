// The check of a 206 answer's Content-Range header against the request.
//
// Pure computation; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zrk {

// The parts of "bytes <first>-<last>/<length>" (the same reading as below):
// false when the value does not read so. `length_given` is false for a
// length of "*" or none.
[[nodiscard]] bool read_content_range(std::string_view value, std::uint64_t& first,
                                      std::uint64_t& last, bool& length_given,
                                      std::uint64_t& length);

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
