#include "net/multipart_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zrk {
namespace {

constexpr std::uint64_t kTotal = 200;
const std::vector<ByteSpan> kAsked = {{10, 20}, {40, 50}, {100, 110}};

std::string file_bytes() {
  std::string out;
  for (std::uint64_t i = 0; i < kTotal; ++i) out += static_cast<char>('A' + i % 53);
  return out;
}

// One part as a server writes it, with line ends `eol`.
std::string part(std::uint64_t first, std::uint64_t last, const std::string& eol = "\r\n",
                 const std::string& name = "Content-Range", std::uint64_t length = kTotal) {
  return "--B" + eol + "Content-Type: application/octet-stream" + eol + name + ": bytes " +
         std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length) + eol +
         eol + file_bytes().substr(first, last - first + 1) + eol;
}

std::string all_parts(const std::string& eol = "\r\n") {
  return part(10, 19, eol) + part(40, 49, eol) + part(100, 109, eol);
}

struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> got = std::vector<std::string>(kAsked.size());
  bool strays = false;  // a byte outside its range, twice, or not the file's
  bool closed = false;  // the close delimiter came
};

// Feeds `body` in pieces of `piece` bytes (0: all at once).
Outcome parse(const std::string& body, std::size_t piece) {
  Outcome out;
  const std::string file = file_bytes();
  MultipartRanges parser("B", kAsked, kTotal);
  const PartSink sink = [&](std::size_t range, std::uint64_t offset, const char* data,
                            std::size_t count) {
    const ByteSpan& span = kAsked.at(range);
    std::string& got = out.got[range];
    if (offset < span.offset || offset + count > span.end || offset != span.offset + got.size() ||
        std::string(data, count) != file.substr(offset, count)) {
      out.strays = true;
    }
    got.append(data, count);
    return true;
  };
  const std::size_t step = piece == 0 ? body.size() : piece;
  for (std::size_t at = 0; at < body.size(); at += step) {
    const std::size_t n = std::min(step, body.size() - at);
    if (!parser.feed(body.data() + at, n, sink, out.error)) return out;
  }
  out.ok = parser.finish(out.error);
  out.closed = parser.closed();
  return out;
}

// Well-formed answers in the shapes servers send, and damaged or wrong ones;
// each fed whole and one byte at a time. A good answer yields exactly the
// asked bytes; a bad one fails with a reason, and in no case does a byte
// outside the asked ranges (or one twice) leave the parser.
TEST(MultipartRanges, AnswersAreReadOrRefusedWithinTheAskedRanges) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nullptr: the answer is good
  };
  const Case cases[] = {
      {"in order, after a line end", "\r\n" + all_parts() + "--B--\r\n", nullptr},
      {"in another order", part(100, 109) + part(10, 19) + part(40, 49) + "--B--\r\n", nullptr},
      {"two ranges merged, the bytes between dropped", part(10, 49) + part(100, 109) + "--B--",
       nullptr},
      {"a preamble", "this is a preamble\r\n--Bnot a delimiter\r\n" + all_parts() + "--B--\r\n",
       nullptr},
      {"bare line feeds", all_parts("\n") + "--B--\n", nullptr},
      {"padding after the delimiter, an epilogue",
       "--B \t\r\n" + all_parts().substr(5) + "--B--\r\nthe end\r\n", nullptr},
      {"header names in another case",
       part(10, 19, "\r\n", "content-RANGE") + part(40, 49) + part(100, 109) + "--B--", nullptr},
      {"a length of *",
       "--B\r\nContent-Range: bytes 10-19/*\r\n\r\n" + file_bytes().substr(10, 10) + "\r\n" +
           part(40, 49) + part(100, 109) + "--B--",
       nullptr},
      {"another boundary", "--C\r\nContent-Range: bytes 10-19/200\r\n\r\n0123456789\r\n--C--\r\n",
       "ended early"},
      {"cut inside a part", all_parts().substr(0, 150), "ended early"},
      {"cut before the close delimiter", all_parts(), "ended early"},
      {"a range missing", part(10, 19) + part(100, 109) + "--B--", "lacks asked ranges"},
      {"a part past the asked ranges", part(10, 19) + part(150, 159) + "--B--", "outside"},
      {"a part reaching before the first range", part(5, 19) + "--B--", "outside"},
      {"a part between the ranges", part(10, 19) + part(60, 69) + "--B--", "outside"},
      {"a part twice", part(10, 19) + part(10, 19) + "--B--", "overlapping"},
      {"parts that overlap", part(10, 45) + part(40, 49) + "--B--", "overlapping"},
      {"a part longer than its Content-Range",
       "--B\r\nContent-Range: bytes 10-19/200\r\n\r\n" + file_bytes().substr(10, 11) + "\r\n--B--",
       "longer than its Content-Range"},
      {"no delimiter after a part",
       "--B\r\nContent-Range: bytes 10-19/200\r\n\r\n" + file_bytes().substr(10, 10) +
           "\r\n--X\r\n",
       "no delimiter after a part"},
      {"a part without Content-Range", "--B\r\nContent-Type: text/plain\r\n\r\n0123456789\r\n--B--",
       "without Content-Range"},
      {"another file length", part(10, 19, "\r\n", "Content-Range", 300) + "--B--",
       "unusable Content-Range"},
      {"a range past the file's end", "--B\r\nContent-Range: bytes 150-250/200\r\n\r\n",
       "unusable"},
      {"endless headers", "--B\r\n" + std::string(5000, 'h'), "headers too long"},
      {"an endless preamble", std::string(5000, 'p'), "no delimiter at the start"},
      {"an endless epilogue", all_parts() + "--B--" + std::string(5000, 'e'),
       "after the last part"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 0 ? ", whole" : ", byte by byte"));
      const Outcome out = parse(c.body, piece);
      EXPECT_FALSE(out.strays);
      // A body cut short is told from a damaged one: the caller treats it
      // as a cut connection.
      EXPECT_EQ(out.closed, c.error == nullptr || std::string(c.error) == "lacks asked ranges");
      if (c.error == nullptr) {
        EXPECT_TRUE(out.ok) << out.error;
        for (std::size_t r = 0; r < kAsked.size(); ++r) {
          EXPECT_EQ(out.got[r].size(), kAsked[r].end - kAsked[r].offset) << r;
        }
      } else {
        EXPECT_FALSE(out.ok);
        EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
      }
    }
  }
}

// More parts than ranges asked are refused even when none overlaps.
TEST(MultipartRanges, NoMorePartsThanRanges) {
  MultipartRanges parser("B", {{0, 100}}, kTotal);
  const std::string body = part(0, 9) + part(10, 19);
  std::string error;
  const PartSink sink = [](std::size_t, std::uint64_t, const char*, std::size_t) { return true; };
  EXPECT_FALSE(parser.feed(body.data(), body.size(), sink, error));
  EXPECT_NE(error.find("more parts than ranges"), std::string::npos) << error;
}

// A server that merges far-apart ranges into one part would make the client
// read everything between them: beyond the asked bytes (or 64 KiB) it is refused.
TEST(MultipartRanges, MergedPartsMayNotCarryFarMoreThanAsked) {
  const std::uint64_t total = 1000000;
  const std::vector<ByteSpan> asked = {{0, 10}, {900000, 900010}};
  const PartSink sink = [](std::size_t, std::uint64_t, const char*, std::size_t) { return true; };
  std::string error;
  MultipartRanges wide("B", asked, total);
  const std::string header = "--B\r\nContent-Range: bytes 0-900009/1000000\r\n\r\n";
  EXPECT_FALSE(wide.feed(header.data(), header.size(), sink, error));
  EXPECT_NE(error.find("far more bytes than asked"), std::string::npos) << error;

  MultipartRanges near("B", {{0, 10}, {20000, 20010}}, total);
  const std::string close = "--B\r\nContent-Range: bytes 0-20009/1000000\r\n\r\n";
  EXPECT_TRUE(near.feed(close.data(), close.size(), sink, error)) << error;
}

// A sink that refuses stops the parse without a damage text.
TEST(MultipartRanges, ASinkThatRefusesStopsIt) {
  MultipartRanges parser("B", kAsked, kTotal);
  const std::string body = all_parts();
  std::string error;
  const PartSink refuse = [](std::size_t, std::uint64_t, const char*, std::size_t) {
    return false;
  };
  EXPECT_FALSE(parser.feed(body.data(), body.size(), refuse, error));
  EXPECT_TRUE(error.empty()) << error;
}

TEST(MultipartRanges, TheBoundaryIsReadFromTheContentType) {
  struct Case {
    const char* type;
    const char* boundary;  // nullptr: refused
  };
  const Case cases[] = {
      {"multipart/byteranges; boundary=3d6b6a416f9b5", "3d6b6a416f9b5"},
      {"Multipart/ByteRanges;BOUNDARY=\"a b\"", "a b"},
      {"multipart/byteranges; charset=x; boundary=q", "q"},
      {"multipart/mixed; boundary=q", nullptr},
      {"application/octet-stream", nullptr},
      {"multipart/byteranges", nullptr},
      {"multipart/byteranges; boundary=", nullptr},
      {"multipart/byteranges; boundary=\"\"", nullptr},
      {"multipart/byteranges; "
       "boundary=0123456789012345678901234567890123456789012345678901234567890123456789x",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string boundary;
    EXPECT_EQ(multipart_boundary(c.type, boundary), c.boundary != nullptr);
    if (c.boundary != nullptr) {
      EXPECT_EQ(boundary, c.boundary);
    }
  }
}

}  // namespace
}  // namespace zrk
