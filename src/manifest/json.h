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

// A read-only run of array elements or object members, in document order.
// Valid while the value it came from is alive and unchanged.
template <typename T>
class JsonSpan {
 public:
  JsonSpan() = default;
  JsonSpan(const T* data, std::size_t size) : data_(data), size_(size) {}
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t index) const { return data_[index]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

// One parsed value. Only the payload matching kind() is meaningful; the
// accessors of the other payloads give false, 0, 0.0 or an empty
// string/sequence. A value owns its children; copying copies the subtree.
// A whole tree shares one arena, so a document of many thousand values stays
// small in memory and is released at once; views returned by the accessors
// live as long as the value they came from.
class JsonValue {
 public:
  JsonValue() noexcept : meta_(0) { payload_.integer = 0; }
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  // Moves and the destructor are inline: the reader moves and drops every
  // value of a document through its lists of children.
  JsonValue(JsonValue&& other) noexcept : meta_(other.meta_), payload_(other.payload_) {
    other.meta_ = 0;
    other.payload_.integer = 0;
  }
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      destroy();
      meta_ = other.meta_;
      payload_ = other.payload_;
      other.meta_ = 0;
      other.payload_.integer = 0;
    }
    return *this;
  }
  ~JsonValue() { destroy(); }

  JsonKind kind() const { return static_cast<JsonKind>(meta_ & kKindMask); }
  bool is_null() const { return kind() == JsonKind::null; }
  bool boolean() const;
  std::int64_t integer() const;
  double real() const;
  std::string_view string() const;
  JsonSpan<JsonValue> elements() const;  // array elements, in order
  JsonSpan<JsonMember> members() const;  // object members, in order

  // The value of the member whose key equals key byte for byte (first in
  // document order); null when this is not an object or no member matches.
  const JsonValue* find(std::string_view key) const;

  // Builders (used by the reader and by tests); each replaces the current
  // payload and kind, copying the given text and subtrees.
  void set_null() { destroy(); }
  void set_boolean(bool value) {
    destroy();
    payload_.boolean = value;
    meta_ = static_cast<std::uint64_t>(JsonKind::boolean);
  }
  void set_integer(std::int64_t value) {
    destroy();
    payload_.integer = value;
    meta_ = static_cast<std::uint64_t>(JsonKind::integer);
  }
  void set_real(double value) {
    destroy();
    payload_.real = value;
    meta_ = static_cast<std::uint64_t>(JsonKind::real);
  }
  void set_string(std::string_view value);
  void set_elements(const std::vector<JsonValue>& elements);
  void set_members(const std::vector<JsonMember>& members);

 private:
  friend class JsonTree;
  struct Storage;

  // meta_: the kind in bits 0-7, kOwner, and from bit 16 the byte length of
  // a string or the count of elements or members.
  static constexpr std::uint64_t kKindMask = 0xFF;
  static constexpr std::uint64_t kOwner = 0x100;
  static constexpr int kSizeShift = 16;

  union Payload {
    bool boolean;
    std::int64_t integer;
    double real;
    const char* chars;
    const JsonValue* elements;
    const JsonMember* members;
    Storage* storage;  // with kOwner: the arena holding this value's subtree
  };

  // The value itself, or for an owner the root of its arena.
  const JsonValue& view() const { return (meta_ & kOwner) != 0 ? owned_root() : *this; }
  const JsonValue& owned_root() const;
  std::size_t size() const { return static_cast<std::size_t>(meta_ >> kSizeShift); }
  // Back to a fresh null; an owner releases its arena first. Inline, as
  // the reader resets every value it fills and nearly none owns anything.
  void destroy() noexcept {
    if ((meta_ & kOwner) != 0) release_storage();
    meta_ = 0;
    payload_.integer = 0;
  }
  void release_storage() noexcept;

  std::uint64_t meta_;
  Payload payload_;
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

// Parses the whole document text (UTF-8 bytes; a leading byte-order mark is
// skipped). On success returns true and out holds the root value, of any kind.
// On failure returns false and error holds one message such as
// "duplicate key at offset 17" (byte offset from the first byte of text) or
// "trailing data after JSON value"; out must then not be used.
[[nodiscard]] bool parse_json(std::string_view text, JsonValue& out, std::string& error);

// The accessors are inline: a manifest's reading calls them for every field
// of every file.
inline bool JsonValue::boolean() const { return kind() == JsonKind::boolean && payload_.boolean; }

inline std::int64_t JsonValue::integer() const {
  return kind() == JsonKind::integer ? payload_.integer : 0;
}

inline double JsonValue::real() const { return kind() == JsonKind::real ? payload_.real : 0.0; }

inline std::string_view JsonValue::string() const {
  const JsonValue& v = view();
  if (v.kind() != JsonKind::string || v.size() == 0) return std::string_view();
  return std::string_view(v.payload_.chars, v.size());
}

inline JsonSpan<JsonValue> JsonValue::elements() const {
  const JsonValue& v = view();
  if (v.kind() != JsonKind::array) return JsonSpan<JsonValue>();
  return JsonSpan<JsonValue>(v.payload_.elements, v.size());
}

inline JsonSpan<JsonMember> JsonValue::members() const {
  const JsonValue& v = view();
  if (v.kind() != JsonKind::object) return JsonSpan<JsonMember>();
  return JsonSpan<JsonMember>(v.payload_.members, v.size());
}

// Deepest nesting accepted: the root has depth 0.
inline constexpr int kJsonMaxDepth = 32;

}  // namespace zrk
