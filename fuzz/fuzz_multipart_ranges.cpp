// Fuzzes the reading of multipart/byteranges answers. The first byte picks
// how many ranges were asked (1 to 4) and the piece size the body is fed in;
// the next bytes place the ranges in a 4096-byte file; the rest is the body.
// Whatever the body, no byte outside the asked ranges leaves the parser, no
// byte leaves it twice, feeding it whole or in pieces gives the same result,
// and a parse that finishes delivered every asked byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/multipart_ranges.h"

namespace {

constexpr std::uint64_t kTotal = 4096;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Result {
  bool fed = true;
  bool finished = false;
  std::string bytes = std::string(kTotal, '\0');  // what was delivered where
  std::vector<bool> seen = std::vector<bool>(kTotal, false);
};

Result parse(const std::vector<zrk::ByteSpan>& asked, const std::uint8_t* body, std::size_t size,
             std::size_t piece) {
  Result result;
  std::vector<bool>& seen = result.seen;
  zrk::MultipartRanges parser("zrk", asked, kTotal);
  const zrk::PartSink sink = [&](std::size_t range, std::uint64_t offset, const char* data,
                                 std::size_t count) {
    check(range < asked.size());
    check(offset >= asked[range].offset && offset + count <= asked[range].end);
    for (std::uint64_t b = offset; b < offset + count; ++b) {
      check(!seen[b]);
      seen[b] = true;
    }
    result.bytes.replace(static_cast<std::size_t>(offset), count, data, count);
    return true;
  };
  std::string error;
  for (std::size_t at = 0; at < size && result.fed; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    result.fed = parser.feed(reinterpret_cast<const char*>(body) + at, n, sink, error);
  }
  result.finished = result.fed && parser.finish(error);
  if (result.finished) {
    for (const zrk::ByteSpan& span : asked) {
      for (std::uint64_t b = span.offset; b < span.end; ++b) check(seen[b]);
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::size_t count = data[0] % 4 + 1;
  const std::size_t piece = data[0] / 4 % 16 + 1;
  std::vector<zrk::ByteSpan> asked;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t gap = data[1 + 2 * i] * 4u;
    const std::uint64_t length = data[2 + 2 * i] + 1u;
    if (at + gap + length > kTotal) break;
    asked.push_back({at + gap, at + gap + length});
    at += gap + length;
  }
  if (asked.empty()) return 0;
  const Result whole = parse(asked, data + 9, size - 9, size);
  const Result pieces = parse(asked, data + 9, size - 9, piece);
  check(whole.fed == pieces.fed && whole.finished == pieces.finished);
  check(whole.seen == pieces.seen && whole.bytes == pieces.bytes);
  return 0;
}
