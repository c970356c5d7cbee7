// Strict JSON reader for the update manifest.
//
// Accepts RFC 8259 JSON and additionally refuses NUL characters in strings,
// unpaired surrogates, duplicate object keys, integers outside 64 bits and
// nesting deeper than 32 levels. Pure functions, no I/O, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zrk {

enum class JsonKind : std::int32_t {
  null = 0,
  boolean = 1,
  integer = 2,
  real = 3,
  string = 4,
  array = 5,
  object = 6,
};

struct JsonMember;

// One parsed value. Only the payload matching kind() is meaningful; the
// accessors of the other payloads give false, 0, 0.0 or an empty
// string/sequence. A value owns its children; copying copies the subtree.
// The payloads share storage so that large documents stay small in memory.
class JsonValue {
 public:
  JsonValue() noexcept;
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::null; }
  bool boolean() const;
  std::int64_t integer() const;
  double real() const;
  const std::string& string() const;
  const std::vector<JsonValue>& elements() const;  // array elements, in order
  const std::vector<JsonMember>& members() const;  // object members, in order

  // The value of the member whose key equals key byte for byte (first in
  // document order); null when this is not an object or no member matches.
  const JsonValue* find(std::string_view key) const;

  // Builders (used by the reader and by tests); each replaces the current
  // payload and kind.
  void set_null();
  void set_boolean(bool value);
  void set_integer(std::int64_t value);
  void set_real(double value);
  void set_string(std::string value);
  void set_elements(std::vector<JsonValue> elements);
  void set_members(std::vector<JsonMember> members);

 private:
  void destroy() noexcept;
  void take(JsonValue&& other) noexcept;

  JsonKind kind_ = JsonKind::null;
  union {
    bool boolean_;
    std::int64_t integer_;
    double real_;
    std::string string_;
    std::vector<JsonValue> elements_;
    std::vector<JsonMember> members_;
  };
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Parses the whole document text (UTF-8 bytes; a leading byte-order mark is
// skipped). On success returns true and out holds the root value, of any kind.
// On failure returns false and error holds one message such as
// "duplicate key at offset 17" (byte offset from the first byte of text) or
// "trailing data after JSON value"; out must then not be used.
bool parse_json(std::string_view text, JsonValue& out, std::string& error);

// Deepest nesting accepted: the root has depth 0.
inline constexpr int kJsonMaxDepth = 32;

}  // namespace zrk
