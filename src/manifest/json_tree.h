// Inside a JSON tree: values placed in an arena are views that own nothing
// (strings, elements and members point into the same arena); only the value
// handed to the caller owns the arena. Used by the reader and by JsonValue's
// copies and builders; not for other code.
#pragma once

#include <cstddef>
#include <string_view>

#include "manifest/json.h"
#include "manifest/json_arena.h"

namespace zrk {

struct JsonValue::Storage {
  JsonArena arena;
  JsonValue root;  // a view into arena
};

class JsonTree {
 public:
  // Turns value into a view of chars / elements / members (none owned).
  static void set_string(JsonValue& value, std::string_view chars);
  static void set_elements(JsonValue& value, const JsonValue* elements, std::size_t count);
  static void set_members(JsonValue& value, const JsonMember* members, std::size_t count);

  // Copies of views placed in arena, as one contiguous run; the views keep
  // pointing where the originals did.
  static const JsonValue* place(JsonArena& arena, const JsonValue* views, std::size_t count);
  static const JsonMember* place(JsonArena& arena, const JsonMember* members, std::size_t count);

  // A deep copy of source (a view or an owner) into arena, as a view.
  static void copy_into(JsonArena& arena, const JsonValue& source, JsonValue& target);

  // Makes out own arena with root (a view into it) as its value. Scalars and
  // empty values need no arena and are stored directly.
  static void adopt(JsonValue& out, JsonArena&& arena, const JsonValue& root);
};

inline void JsonTree::set_string(JsonValue& value, std::string_view chars) {
  value.destroy();
  value.meta_ = static_cast<std::uint64_t>(JsonKind::string) |
                (static_cast<std::uint64_t>(chars.size()) << JsonValue::kSizeShift);
  value.payload_.chars = chars.empty() ? nullptr : chars.data();
}

inline void JsonTree::set_elements(JsonValue& value, const JsonValue* elements, std::size_t count) {
  value.destroy();
  value.meta_ = static_cast<std::uint64_t>(JsonKind::array) |
                (static_cast<std::uint64_t>(count) << JsonValue::kSizeShift);
  value.payload_.elements = count == 0 ? nullptr : elements;
}

inline void JsonTree::set_members(JsonValue& value, const JsonMember* members, std::size_t count) {
  value.destroy();
  value.meta_ = static_cast<std::uint64_t>(JsonKind::object) |
                (static_cast<std::uint64_t>(count) << JsonValue::kSizeShift);
  value.payload_.members = count == 0 ? nullptr : members;
}

}  // namespace zrk
