// The JSON reader: one recursive-descent pass over the bytes, bounded by the
// nesting limit. Children are gathered in a reused list per depth and copied
// into an exactly sized run of the tree's arena when their container closes,
// so a large document costs no growth slack and no heap block per value.
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "manifest/byte_scan.h"
#include "manifest/json.h"
#include "manifest/json_tree.h"
#include "support/text.h"

namespace zrk {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Out-of-range decimal text: infinity when its magnitude is above one,
// zero when below (the decimal exponent of its first significant digit
// decides). text is the number's full grammar-checked text.
double out_of_range_value(const char* p, const char* end) {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  long long magnitude = 0;  // digits before the point, or -(zeros after it)
  bool seen_significant = false;
  bool fraction = false;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      fraction = true;
      continue;
    }
    if (!seen_significant && *p == '0') {
      if (fraction) --magnitude;
      continue;
    }
    if (!seen_significant) {
      seen_significant = true;
      if (fraction) break;
    }
    if (!fraction) ++magnitude;
  }
  while (p < end && *p != 'e' && *p != 'E') ++p;
  long long exponent = 0;
  if (p < end) {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
    for (; p < end; ++p) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

class Reader {
 public:
  Reader(JsonArena& arena, const char* begin, const char* start, const char* end)
      : arena_(arena), begin_(begin), pos_(start), end_(end) {}

  bool read_value(JsonValue& out, int depth);
  void skip_whitespace() {
    // Most calls find no whitespace at all: one test settles them.
    if (pos_<end_&& static_cast<unsigned char>(*pos_)> ' ') return;
    pos_ += byte_scan::skip_whitespace(pos_, static_cast<std::size_t>(end_ - pos_));
  }
  bool at_end() const { return pos_ == end_; }
  const std::string& error() const { return error_; }
  long long error_offset() const { return error_offset_; }

 private:
  bool fail(const char* text) {
    if (error_.empty()) {
      error_ = text;
      error_offset_ = static_cast<long long>(pos_ - begin_);
    }
    return false;
  }
  bool read_literal(const char* word, std::size_t length);
  bool read_array(JsonValue& out, int depth);
  bool read_object(JsonValue& out, int depth);
  bool read_string(std::string_view& out);
  bool read_key(std::string_view& out);
  bool scan_string(std::string_view& text);
  void skip_plain_text();
  bool read_escape(std::string& out);
  bool read_hex4(std::uint32_t& unit);
  bool read_number(JsonValue& out);

  JsonArena& arena_;
  const char* begin_;
  const char* pos_;
  const char* end_;
  std::string error_;
  long long error_offset_ = 0;
  std::string decoded_;  // a string with escapes, while it is decoded
  // Recently read keys, by a hash of their text. Keys repeat from object to
  // object (every entry of a list has the same few), so a repeated key is
  // stored once instead of once per object.
  static constexpr std::size_t kKeyCacheSize = 64;
  static constexpr std::size_t kMaxCachedKey = 32;
  std::string_view recent_keys_[kKeyCacheSize];
  // Children of the open container at each depth. A child is read in place
  // in its parent's list: deeper levels use their own lists, so reading it
  // cannot move it.
  std::vector<JsonValue> elements_[kJsonMaxDepth + 1];
  std::vector<JsonMember> members_[kJsonMaxDepth + 1];
};

bool Reader::read_value(JsonValue& out, int depth) {
  if (depth > kJsonMaxDepth) return fail("nesting too deep");
  skip_whitespace();
  if (pos_ == end_) return fail("unexpected end");
  switch (*pos_) {
    case '{':
      return read_object(out, depth);
    case '[':
      return read_array(out, depth);
    case '"': {
      std::string_view text;
      if (!read_string(text)) return false;
      JsonTree::set_string(out, text);
      return true;
    }
    case 't':
      if (!read_literal("true", 4)) return false;
      out.set_boolean(true);
      return true;
    case 'f':
      if (!read_literal("false", 5)) return false;
      out.set_boolean(false);
      return true;
    case 'n':
      if (!read_literal("null", 4)) return false;
      out.set_null();
      return true;
    default:
      if (*pos_ == '-' || is_digit(*pos_)) return read_number(out);
      return fail("unexpected character");
  }
}

bool Reader::read_literal(const char* word, std::size_t length) {
  if (static_cast<std::size_t>(end_ - pos_) < length || std::memcmp(pos_, word, length) != 0) {
    return fail("bad literal");
  }
  pos_ += length;
  return true;
}

bool Reader::read_array(JsonValue& out, int depth) {
  ++pos_;
  skip_whitespace();
  if (pos_ < end_ && *pos_ == ']') {
    ++pos_;
    JsonTree::set_elements(out, nullptr, 0);
    return true;
  }
  std::vector<JsonValue>& scratch = elements_[depth];
  scratch.clear();
  for (;;) {
    scratch.emplace_back();
    if (!read_value(scratch.back(), depth + 1)) return false;
    skip_whitespace();
    if (pos_ < end_ && *pos_ == ',') {
      ++pos_;
      continue;
    }
    if (pos_ < end_ && *pos_ == ']') {
      ++pos_;
      break;
    }
    return fail("expected ',' or ']'");
  }
  JsonTree::set_elements(out, JsonTree::place(arena_, scratch.data(), scratch.size()),
                         scratch.size());
  scratch.clear();
  return true;
}

bool Reader::read_object(JsonValue& out, int depth) {
  ++pos_;
  skip_whitespace();
  if (pos_ < end_ && *pos_ == '}') {
    ++pos_;
    JsonTree::set_members(out, nullptr, 0);
    return true;
  }
  std::vector<JsonMember>& scratch = members_[depth];
  scratch.clear();
  for (;;) {
    skip_whitespace();
    if (pos_ == end_ || *pos_ != '"') return fail("expected string");
    std::string_view key;
    if (!read_key(key)) return false;
    for (const JsonMember& member : scratch) {
      // The first byte settles most unequal keys without a call.
      if (member.key.size() == key.size() &&
          (key.empty() || (member.key[0] == key[0] && member.key == key))) {
        return fail("duplicate key");
      }
    }
    skip_whitespace();
    if (pos_ == end_ || *pos_ != ':') return fail("expected ':'");
    ++pos_;
    // Built in place: a member put together first and then moved in costs
    // a stall on every key.
    JsonMember& member = scratch.emplace_back();
    member.key = key;
    if (!read_value(member.value, depth + 1)) return false;
    skip_whitespace();
    if (pos_ < end_ && *pos_ == ',') {
      ++pos_;
      continue;
    }
    if (pos_ < end_ && *pos_ == '}') {
      ++pos_;
      break;
    }
    return fail("expected ',' or '}'");
  }
  JsonTree::set_members(out, JsonTree::place(arena_, scratch.data(), scratch.size()),
                        scratch.size());
  scratch.clear();
  return true;
}

// Moves to the next string stop or the end of the input.
void Reader::skip_plain_text() {
  pos_ += byte_scan::find_string_stop(pos_, static_cast<std::size_t>(end_ - pos_));
}

// Stands on the opening quote; leaves the position after the closing one.
// text views the decoded text: the input itself when the string has no
// escapes, else decoded_, until the next string is scanned.
bool Reader::scan_string(std::string_view& text) {
  ++pos_;
  const char* run = pos_;
  bool escaped = false;
  for (;;) {
    skip_plain_text();
    if (pos_ == end_) return fail("unterminated string");
    const char c = *pos_++;
    if (c == '"') {
      if (!escaped) {
        text = std::string_view(run, static_cast<std::size_t>(pos_ - 1 - run));
        return true;
      }
      decoded_.append(run, pos_ - 1);
      text = decoded_;
      return true;
    }
    if (c != '\\') return fail("control character in string");
    if (!escaped) decoded_.clear();
    escaped = true;
    decoded_.append(run, pos_ - 1);
    if (!read_escape(decoded_)) return false;
    run = pos_;
  }
}

// A string value, copied into the arena.
bool Reader::read_string(std::string_view& out) {
  std::string_view text;
  if (!scan_string(text)) return false;
  out = arena_.copy(text);
  return true;
}

// A key, shared with an equal recent key when there is one.
bool Reader::read_key(std::string_view& out) {
  std::string_view text;
  if (!scan_string(text)) return false;
  if (text.empty() || text.size() > kMaxCachedKey) {
    out = arena_.copy(text);
    return true;
  }
  const std::size_t slot = (text.size() * 31 + static_cast<unsigned char>(text[0]) * 7 +
                            static_cast<unsigned char>(text.back())) %
                           kKeyCacheSize;
  std::string_view& recent = recent_keys_[slot];
  if (recent != text) recent = arena_.copy(text);
  out = recent;
  return true;
}

// Stands just after a backslash.
bool Reader::read_escape(std::string& out) {
  if (pos_ == end_) return fail("unterminated escape");
  const char letter = *pos_++;
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      out.push_back(letter);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail("bad escape");
  }
  std::uint32_t unit = 0;
  if (!read_hex4(unit)) return false;
  std::uint32_t code_point = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (end_ - pos_ < 6 || pos_[0] != '\\' || pos_[1] != 'u') return fail("lone surrogate");
    pos_ += 2;
    std::uint32_t low = 0;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair");
    code_point = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return fail("lone surrogate");
  }
  if (code_point == 0) return fail("NUL in string");
  append_utf8(out, static_cast<char32_t>(code_point));
  return true;
}

bool Reader::read_hex4(std::uint32_t& unit) {
  if (end_ - pos_ < 4) return fail("truncated \\u escape");
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(*pos_++);
    if (digit < 0) return fail("bad \\u escape");
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool Reader::read_number(JsonValue& out) {
  const char* start = pos_;
  const bool negative = *pos_ == '-';
  if (negative) ++pos_;
  if (pos_ == end_ || !is_digit(*pos_)) return fail("bad number");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (*pos_ == '0') {
    ++pos_;
  } else {
    // Nineteen digits always fit in 64 bits; only the ones after them are
    // checked for overflow.
    const char* const unchecked_end = end_ - pos_ > 19 ? pos_ + 19 : end_;
    for (; pos_ < unchecked_end && is_digit(*pos_); ++pos_) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*pos_ - '0');
    }
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (; pos_ < end_ && is_digit(*pos_); ++pos_) {
      const std::uint64_t digit = static_cast<std::uint64_t>(*pos_ - '0');
      if (magnitude > (max - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
    }
  }
  bool real = false;
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    if (pos_ == end_ || !is_digit(*pos_)) return fail("bad number");
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
    real = true;
  }
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_ || !is_digit(*pos_)) return fail("bad number");
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
    real = true;
  }
  if (real) {
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(start, pos_, value);
    if (result.ec == std::errc::result_out_of_range) value = out_of_range_value(start, pos_);
    out.set_real(value);
    return true;
  }
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (overflow || magnitude > kMaxPositive + (negative ? 1 : 0)) return fail("integer overflow");
  if (!negative) {
    out.set_integer(static_cast<std::int64_t>(magnitude));
  } else if (magnitude == kMaxPositive + 1) {
    out.set_integer(INT64_MIN);
  } else {
    out.set_integer(-static_cast<std::int64_t>(magnitude));
  }
  return true;
}

}  // namespace

bool parse_json(std::string_view text, JsonValue& out, std::string& error) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* start = begin;
  if (text.size() >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) start += 3;
  out = JsonValue();
  JsonArena arena;
  JsonValue root;  // a view into arena until out adopts both
  Reader reader(arena, begin, start, end);
  if (!reader.read_value(root, 0)) {
    error = reader.error() + " at offset " + std::to_string(reader.error_offset());
    return false;
  }
  reader.skip_whitespace();
  if (!reader.at_end()) {
    error = "trailing data after JSON value";
    return false;
  }
  JsonTree::adopt(out, std::move(arena), root);
  return true;
}

}  // namespace zrk
