// The body of a 206 answer to a request for several ranges
// ("multipart/byteranges"), read as it arrives. Each part's own
// Content-Range is checked against the ranges asked for; the parts may come
// in any order and a part may cover several asked ranges with the bytes
// between them (a server may merge ranges). Only bytes inside the asked ranges
// leave the parser, each at most once; bytes between them are dropped.
//
// Pure computation, no I/O; one object per answer, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_span.h"

namespace zrk {

// The boundary parameter of a Content-Type of "multipart/byteranges" (type
// and parameter names ignoring case, the value plain or quoted, 1 to 70
// characters). False for any other type or a missing or unusable boundary.
[[nodiscard]] bool multipart_boundary(std::string_view content_type, std::string& boundary);

// Receives asked bytes: the index of the asked range, the file offset of the
// first byte, and the bytes. False stops the parse (feed returns false).
using PartSink = std::function<bool(std::size_t range, std::uint64_t offset, const char* data,
                                    std::size_t count)>;

class MultipartRanges {
 public:
  // Bounds on what is held or skipped, whatever the server sends.
  static constexpr std::size_t kMaxPreamble = 4096;         // bytes before the first delimiter
  static constexpr std::size_t kMaxHeaders = 4096;          // header bytes of one part
  static constexpr std::size_t kMaxEpilogue = 4096;         // bytes after the close delimiter
  static constexpr std::uint64_t kMinGapAllowance = 65536;  // dropped bytes always allowed

  // `asked`: ascending, non-empty, not overlapping, each end <= total.
  MultipartRanges(std::string boundary, std::vector<ByteSpan> asked, std::uint64_t total);

  // Takes the next bytes of the body. False when the body is damaged or a
  // part does not fit what was asked (error says why; the parse is over), or
  // when the sink refused (error untouched).
  [[nodiscard]] bool feed(const char* data, std::size_t count, const PartSink& sink,
                          std::string& error);

  // At the end of the body: true when the close delimiter came and every
  // asked byte was delivered; else false with the reason.
  [[nodiscard]] bool finish(std::string& error) const;

  // True once the close delimiter came: a body that ends before it was cut.
  bool closed() const { return state_ == State::epilogue; }

 private:
  enum class State { preamble, delimiter, headers, body, after_body, after_cr, epilogue, failed };

  [[nodiscard]] bool fail(std::string& error, const char* why);
  [[nodiscard]] bool take_line(std::string& error);
  [[nodiscard]] bool delimiter_line(std::string_view line, bool& close) const;
  [[nodiscard]] bool start_part(std::string& error);
  [[nodiscard]] bool deliver(const char* data, std::size_t count, const PartSink& sink);

  const std::string delimiter_;  // "--" + boundary
  const std::vector<ByteSpan> asked_;
  const std::uint64_t total_;
  std::uint64_t asked_bytes_ = 0;
  std::uint64_t gap_allowance_ = 0;

  State state_ = State::preamble;
  std::string line_;            // the line being read (headers, delimiters)
  bool line_too_long_ = false;  // in the preamble: the line cannot be a delimiter
  std::size_t skipped_ = 0;     // preamble, header or epilogue bytes so far
  std::string content_range_;   // of the part whose headers are read
  bool has_content_range_ = false;
  std::vector<ByteSpan> parts_;  // the parts seen, as file spans
  std::uint64_t position_ = 0;   // file offset of the next body byte
  std::uint64_t part_left_ = 0;  // body bytes of the part still to come
  std::size_t range_ = 0;        // the asked range at or after position_
  std::uint64_t delivered_ = 0;  // asked bytes handed to the sink
  std::uint64_t dropped_ = 0;    // bytes between asked ranges
};

}  // namespace zrk
