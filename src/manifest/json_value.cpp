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

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void JsonValue::release_storage() noexcept { delete payload_.storage; }

const JsonValue& JsonValue::owned_root() const { return payload_.storage->root; }

const JsonValue* JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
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

const JsonMember* JsonTree::place(JsonArena& arena, const JsonMember* members, std::size_t count) {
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
