// Storage of JsonValue. A value is 16 bytes: its kind and size, and one
// payload word. Values inside a tree are views into the tree's arena; the
// value a caller holds owns the arena (through Storage) when it has anything
// to point to, so copies and builders always produce one self-contained
// arena.
#include <new>
#include <utility>

#include "manifest/json.h"
#include "manifest/json_tree.h"

namespace zrk {

namespace {

bool has_children(JsonKind kind) {
  return kind == JsonKind::string || kind == JsonKind::array || kind == JsonKind::object;
}

}  // namespace

static_assert(sizeof(JsonValue) == 16, "a value is one size word and one payload word");

JsonValue::JsonValue(const JsonValue& other) : meta_(0) {
  payload_.integer = 0;
  JsonArena arena;
  JsonValue root;
  JsonTree::copy_into(arena, other, root);
  JsonTree::adopt(*this, std::move(arena), root);
}

JsonValue::JsonValue(JsonValue&& other) noexcept : meta_(other.meta_), payload_(other.payload_) {
  other.meta_ = 0;
  other.payload_.integer = 0;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    destroy();
    meta_ = other.meta_;
    payload_ = other.payload_;
    other.meta_ = 0;
    other.payload_.integer = 0;
  }
  return *this;
}

JsonValue::~JsonValue() { destroy(); }

void JsonValue::destroy() noexcept {
  if ((meta_ & kOwner) != 0) delete payload_.storage;
  meta_ = 0;
  payload_.integer = 0;
}

const JsonValue& JsonValue::view() const {
  return (meta_ & kOwner) != 0 ? payload_.storage->root : *this;
}

bool JsonValue::boolean() const { return kind() == JsonKind::boolean && payload_.boolean; }

std::int64_t JsonValue::integer() const {
  return kind() == JsonKind::integer ? payload_.integer : 0;
}

double JsonValue::real() const { return kind() == JsonKind::real ? payload_.real : 0.0; }

std::string_view JsonValue::string() const {
  const JsonValue& v = view();
  if (v.kind() != JsonKind::string || v.size() == 0) return std::string_view();
  return std::string_view(v.payload_.chars, v.size());
}

JsonSpan<JsonValue> JsonValue::elements() const {
  const JsonValue& v = view();
  if (v.kind() != JsonKind::array) return JsonSpan<JsonValue>();
  return JsonSpan<JsonValue>(v.payload_.elements, v.size());
}

JsonSpan<JsonMember> JsonValue::members() const {
  const JsonValue& v = view();
  if (v.kind() != JsonKind::object) return JsonSpan<JsonMember>();
  return JsonSpan<JsonMember>(v.payload_.members, v.size());
}

const JsonValue* JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

void JsonValue::set_null() { destroy(); }

void JsonValue::set_boolean(bool value) {
  destroy();
  payload_.boolean = value;
  meta_ = static_cast<std::uint64_t>(JsonKind::boolean);
}

void JsonValue::set_integer(std::int64_t value) {
  destroy();
  payload_.integer = value;
  meta_ = static_cast<std::uint64_t>(JsonKind::integer);
}

void JsonValue::set_real(double value) {
  destroy();
  payload_.real = value;
  meta_ = static_cast<std::uint64_t>(JsonKind::real);
}

// The builders fill a new arena before the old payload goes, so a value may
// be rebuilt from its own children.
void JsonValue::set_string(std::string_view value) {
  JsonArena arena;
  JsonValue root;
  JsonTree::set_string(root, arena.copy(value));
  JsonTree::adopt(*this, std::move(arena), root);
}

void JsonValue::set_elements(const std::vector<JsonValue>& elements) {
  JsonArena arena;
  JsonValue* block = static_cast<JsonValue*>(
      arena.allocate(elements.size() * sizeof(JsonValue), alignof(JsonValue)));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    new (block + i) JsonValue();
    JsonTree::copy_into(arena, elements[i], block[i]);
  }
  JsonValue root;
  JsonTree::set_elements(root, block, elements.size());
  JsonTree::adopt(*this, std::move(arena), root);
}

void JsonValue::set_members(const std::vector<JsonMember>& members) {
  JsonArena arena;
  JsonMember* block = static_cast<JsonMember*>(
      arena.allocate(members.size() * sizeof(JsonMember), alignof(JsonMember)));
  for (std::size_t i = 0; i < members.size(); ++i) {
    new (block + i) JsonMember{arena.copy(members[i].key), JsonValue()};
    JsonTree::copy_into(arena, members[i].value, block[i].value);
  }
  JsonValue root;
  JsonTree::set_members(root, block, members.size());
  JsonTree::adopt(*this, std::move(arena), root);
}

void JsonTree::set_string(JsonValue& value, std::string_view chars) {
  value.destroy();
  value.meta_ = static_cast<std::uint64_t>(JsonKind::string) |
                (static_cast<std::uint64_t>(chars.size()) << JsonValue::kSizeShift);
  value.payload_.chars = chars.empty() ? nullptr : chars.data();
}

void JsonTree::set_elements(JsonValue& value, const JsonValue* elements, std::size_t count) {
  value.destroy();
  value.meta_ = static_cast<std::uint64_t>(JsonKind::array) |
                (static_cast<std::uint64_t>(count) << JsonValue::kSizeShift);
  value.payload_.elements = count == 0 ? nullptr : elements;
}

void JsonTree::set_members(JsonValue& value, const JsonMember* members, std::size_t count) {
  value.destroy();
  value.meta_ = static_cast<std::uint64_t>(JsonKind::object) |
                (static_cast<std::uint64_t>(count) << JsonValue::kSizeShift);
  value.payload_.members = count == 0 ? nullptr : members;
}

const JsonValue* JsonTree::place(JsonArena& arena, const JsonValue* views, std::size_t count) {
  if (count == 0) return nullptr;
  JsonValue* block =
      static_cast<JsonValue*>(arena.allocate(count * sizeof(JsonValue), alignof(JsonValue)));
  for (std::size_t i = 0; i < count; ++i) {
    JsonValue* placed = new (block + i) JsonValue();
    placed->meta_ = views[i].meta_;
    placed->payload_ = views[i].payload_;
  }
  return block;
}

const JsonMember* JsonTree::place(JsonArena& arena, const JsonMember* members,
                                  std::size_t count) {
  if (count == 0) return nullptr;
  JsonMember* block =
      static_cast<JsonMember*>(arena.allocate(count * sizeof(JsonMember), alignof(JsonMember)));
  for (std::size_t i = 0; i < count; ++i) {
    JsonMember* placed = new (block + i) JsonMember{members[i].key, JsonValue()};
    placed->value.meta_ = members[i].value.meta_;
    placed->value.payload_ = members[i].value.payload_;
  }
  return block;
}

void JsonTree::copy_into(JsonArena& arena, const JsonValue& source, JsonValue& target) {
  const JsonValue& from = source.view();
  switch (from.kind()) {
    case JsonKind::string:
      set_string(target, arena.copy(from.string()));
      return;
    case JsonKind::array: {
      const JsonSpan<JsonValue> elements = from.elements();
      JsonValue* block = static_cast<JsonValue*>(
          arena.allocate(elements.size() * sizeof(JsonValue), alignof(JsonValue)));
      for (std::size_t i = 0; i < elements.size(); ++i) {
        new (block + i) JsonValue();
        copy_into(arena, elements[i], block[i]);
      }
      set_elements(target, block, elements.size());
      return;
    }
    case JsonKind::object: {
      const JsonSpan<JsonMember> members = from.members();
      JsonMember* block = static_cast<JsonMember*>(
          arena.allocate(members.size() * sizeof(JsonMember), alignof(JsonMember)));
      for (std::size_t i = 0; i < members.size(); ++i) {
        new (block + i) JsonMember{arena.copy(members[i].key), JsonValue()};
        copy_into(arena, members[i].value, block[i].value);
      }
      set_members(target, block, members.size());
      return;
    }
    default:
      target.destroy();
      target.meta_ = from.meta_;
      target.payload_ = from.payload_;
      return;
  }
}

void JsonTree::adopt(JsonValue& out, JsonArena&& arena, const JsonValue& root) {
  out.destroy();
  if (!has_children(root.kind()) || root.size() == 0) {
    out.meta_ = root.meta_;
    out.payload_ = root.payload_;
    return;
  }
  JsonValue::Storage* storage = new JsonValue::Storage{std::move(arena), JsonValue()};
  storage->root.meta_ = root.meta_;
  storage->root.payload_ = root.payload_;
  out.meta_ = root.meta_ | JsonValue::kOwner;
  out.payload_.storage = storage;
}

}  // namespace zrk
