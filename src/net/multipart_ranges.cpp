#include "net/multipart_ranges.h"

#include <algorithm>
#include <utility>

#include "net/content_range.h"

namespace zrk {
namespace {

// Room for transport padding after a delimiter, and the longest boundary.
constexpr std::size_t kMaxPadding = 256;
constexpr std::size_t kMaxBoundary = 70;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool multipart_boundary(std::string_view content_type, std::string& boundary) {
  const std::size_t semicolon = content_type.find(';');
  if (!equal_ignoring_case(trim(content_type.substr(0, semicolon)), "multipart/byteranges")) {
    return false;
  }
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : content_type.substr(semicolon);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ';'
    const std::size_t end = rest.find(';');
    const std::string_view parameter = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!equal_ignoring_case(trim(parameter.substr(0, equals)), "boundary")) continue;
    std::string_view value = trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty() || value.size() > kMaxBoundary) return false;
    boundary.assign(value);
    return true;
  }
  return false;
}

MultipartRanges::MultipartRanges(std::string boundary, std::vector<ByteSpan> asked,
                                 std::uint64_t total)
    : delimiter_("--" + std::move(boundary)), asked_(std::move(asked)), total_(total) {
  for (const ByteSpan& span : asked_) asked_bytes_ += span.end - span.offset;
  gap_allowance_ = std::max(asked_bytes_, kMinGapAllowance);
}

bool MultipartRanges::fail(std::string& error, const char* why) {
  state_ = State::failed;
  error = std::string("the multipart answer is damaged (") + why + ")";
  return false;
}

// A delimiter line: "--boundary" then "--" (the close delimiter, anything
// after it ignored) or only transport padding.
bool MultipartRanges::delimiter_line(std::string_view line, bool& close) const {
  if (line.substr(0, delimiter_.size()) != delimiter_) return false;
  const std::string_view rest = line.substr(delimiter_.size());
  close = rest.substr(0, 2) == "--";
  return close || trim(rest).empty();
}

bool MultipartRanges::feed(const char* data, std::size_t count, const PartSink& sink,
                           std::string& error) {
  std::size_t i = 0;
  while (i < count) {
    switch (state_) {
      case State::failed:
        return fail(error, "read after its end");
      case State::body: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - i, part_left_));
        if (!deliver(data + i, n, sink)) {
          state_ = State::failed;
          return false;
        }
        i += n;
        part_left_ -= n;
        if (part_left_ == 0) state_ = State::after_body;
        break;
      }
      case State::after_body:
      case State::after_cr: {
        const char c = data[i++];
        if (c == '\r' && state_ == State::after_body) {
          state_ = State::after_cr;
        } else if (c == '\n') {
          state_ = State::delimiter;
        } else {
          return fail(error, "a part longer than its Content-Range");
        }
        break;
      }
      case State::epilogue:
        skipped_ += count - i;
        i = count;
        if (skipped_ > kMaxEpilogue) return fail(error, "data after the last part");
        break;
      case State::preamble:
      case State::delimiter:
      case State::headers: {
        const char c = data[i++];
        if (c == '\n') {
          if (!line_.empty() && line_.back() == '\r') line_.pop_back();
          if (!take_line(error)) return false;
          line_.clear();
          line_too_long_ = false;
          break;
        }
        ++skipped_;
        if (state_ == State::headers) {
          if (skipped_ > kMaxHeaders) return fail(error, "part headers too long");
          line_ += c;
        } else if (line_.size() < delimiter_.size() + kMaxPadding) {
          line_ += c;
        } else if (state_ == State::delimiter) {
          return fail(error, "no delimiter after a part");
        } else {
          line_too_long_ = true;
        }
        if (state_ == State::preamble && skipped_ > kMaxPreamble) {
          return fail(error, "no delimiter at the start");
        }
        // A close delimiter need not end its line: the body may end there.
        bool close = false;
        if (state_ == State::delimiter && line_.size() == delimiter_.size() + 2 &&
            delimiter_line(line_, close) && close) {
          state_ = State::epilogue;
          skipped_ = 0;
        }
        break;
      }
    }
  }
  return true;
}

bool MultipartRanges::take_line(std::string& error) {
  if (state_ == State::headers) {
    if (line_.empty()) return start_part(error);
    const std::size_t colon = line_.find(':');
    if (colon != std::string::npos &&
        equal_ignoring_case(trim(std::string_view(line_).substr(0, colon)), "content-range")) {
      if (has_content_range_) return fail(error, "a part with two Content-Range headers");
      content_range_.assign(trim(std::string_view(line_).substr(colon + 1)));
      has_content_range_ = true;
    }
    return true;
  }
  bool close = false;
  if (!line_too_long_ && delimiter_line(line_, close)) {
    state_ = close ? State::epilogue : State::headers;
    skipped_ = 0;
    has_content_range_ = false;
    return true;
  }
  if (state_ == State::delimiter) return fail(error, "no delimiter after a part");
  return true;  // a line of the preamble
}

bool MultipartRanges::start_part(std::string& error) {
  if (!has_content_range_) return fail(error, "a part without Content-Range");
  std::uint64_t first = 0, last = 0, length = 0;
  bool length_given = false;
  if (!read_content_range(content_range_, first, last, length_given, length) || first > last ||
      last >= total_ || (length_given && length != total_)) {
    return fail(error, "a part with an unusable Content-Range");
  }
  const ByteSpan part{first, last + 1};
  if (part.offset < asked_.front().offset || part.end > asked_.back().end) {
    return fail(error, "a part outside the asked ranges");
  }
  for (const ByteSpan& seen : parts_) {
    if (part.offset < seen.end && seen.offset < part.end) return fail(error, "overlapping parts");
  }
  if (parts_.size() >= asked_.size()) return fail(error, "more parts than ranges asked");
  range_ =
      static_cast<std::size_t>(std::upper_bound(asked_.begin(), asked_.end(), part.offset,
                                                [](std::uint64_t offset, const ByteSpan& span) {
                                                  return offset < span.end;
                                                }) -
                               asked_.begin());
  std::uint64_t inside = 0;
  for (std::size_t r = range_; r < asked_.size() && asked_[r].offset < part.end; ++r) {
    inside += std::min(part.end, asked_[r].end) - std::max(part.offset, asked_[r].offset);
  }
  if (inside == 0) return fail(error, "a part outside the asked ranges");
  dropped_ += (part.end - part.offset) - inside;
  if (dropped_ > gap_allowance_) return fail(error, "far more bytes than asked");
  parts_.push_back(part);
  position_ = part.offset;
  part_left_ = part.end - part.offset;
  state_ = State::body;
  return true;
}

bool MultipartRanges::deliver(const char* data, std::size_t count, const PartSink& sink) {
  while (count > 0) {
    while (range_ < asked_.size() && position_ >= asked_[range_].end) ++range_;
    std::uint64_t step = count;
    const bool inside = range_ < asked_.size() && position_ >= asked_[range_].offset;
    if (inside) {
      step = std::min<std::uint64_t>(step, asked_[range_].end - position_);
    } else if (range_ < asked_.size()) {
      step = std::min<std::uint64_t>(step, asked_[range_].offset - position_);
    }
    const std::size_t n = static_cast<std::size_t>(step);
    if (inside) {
      if (!sink(range_, position_, data, n)) return false;
      delivered_ += n;
    }
    data += n;
    count -= n;
    position_ += n;
  }
  return true;
}

bool MultipartRanges::finish(std::string& error) const {
  if (state_ == State::failed) {
    error = "the multipart answer is damaged";
    return false;
  }
  if (state_ != State::epilogue) {
    error = "the multipart answer ended early";
    return false;
  }
  if (delivered_ != asked_bytes_) {
    error = "the multipart answer lacks asked ranges";
    return false;
  }
  return true;
}

}  // namespace zrk
