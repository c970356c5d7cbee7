// Storage of JsonValue: one tagged union, so that a value of any kind takes
// the space of its largest payload only (documents hold hundreds of
// thousands of values).
#include <new>

#include "manifest/json.h"

namespace zrk {

namespace {

const std::string& empty_string() {
  static const std::string value;
  return value;
}

const std::vector<JsonValue>& empty_elements() {
  static const std::vector<JsonValue> value;
  return value;
}

const std::vector<JsonMember>& empty_members() {
  static const std::vector<JsonMember> value;
  return value;
}

}  // namespace

JsonValue::JsonValue() noexcept : kind_(JsonKind::null), integer_(0) {}

JsonValue::JsonValue(const JsonValue& other) : kind_(JsonKind::null), integer_(0) {
  switch (other.kind_) {
    case JsonKind::null:
      break;
    case JsonKind::boolean:
      boolean_ = other.boolean_;
      break;
    case JsonKind::integer:
      integer_ = other.integer_;
      break;
    case JsonKind::real:
      real_ = other.real_;
      break;
    case JsonKind::string:
      new (&string_) std::string(other.string_);
      break;
    case JsonKind::array:
      new (&elements_) std::vector<JsonValue>(other.elements_);
      break;
    case JsonKind::object:
      new (&members_) std::vector<JsonMember>(other.members_);
      break;
  }
  kind_ = other.kind_;
}

JsonValue::JsonValue(JsonValue&& other) noexcept : kind_(JsonKind::null), integer_(0) {
  take(std::move(other));
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);
    destroy();
    take(std::move(copy));
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    destroy();
    take(std::move(other));
  }
  return *this;
}

JsonValue::~JsonValue() { destroy(); }

void JsonValue::destroy() noexcept {
  switch (kind_) {
    case JsonKind::string:
      string_.~basic_string();
      break;
    case JsonKind::array:
      elements_.~vector();
      break;
    case JsonKind::object:
      members_.~vector();
      break;
    default:
      break;
  }
  kind_ = JsonKind::null;
  integer_ = 0;
}

// Precondition: this holds no payload (kind null). Leaves other null.
void JsonValue::take(JsonValue&& other) noexcept {
  switch (other.kind_) {
    case JsonKind::null:
      break;
    case JsonKind::boolean:
      boolean_ = other.boolean_;
      break;
    case JsonKind::integer:
      integer_ = other.integer_;
      break;
    case JsonKind::real:
      real_ = other.real_;
      break;
    case JsonKind::string:
      new (&string_) std::string(std::move(other.string_));
      break;
    case JsonKind::array:
      new (&elements_) std::vector<JsonValue>(std::move(other.elements_));
      break;
    case JsonKind::object:
      new (&members_) std::vector<JsonMember>(std::move(other.members_));
      break;
  }
  kind_ = other.kind_;
  other.destroy();
}

bool JsonValue::boolean() const { return kind_ == JsonKind::boolean && boolean_; }

std::int64_t JsonValue::integer() const { return kind_ == JsonKind::integer ? integer_ : 0; }

double JsonValue::real() const { return kind_ == JsonKind::real ? real_ : 0.0; }

const std::string& JsonValue::string() const {
  return kind_ == JsonKind::string ? string_ : empty_string();
}

const std::vector<JsonValue>& JsonValue::elements() const {
  return kind_ == JsonKind::array ? elements_ : empty_elements();
}

const std::vector<JsonMember>& JsonValue::members() const {
  return kind_ == JsonKind::object ? members_ : empty_members();
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != JsonKind::object) return nullptr;
  for (const JsonMember& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

void JsonValue::set_null() { destroy(); }

void JsonValue::set_boolean(bool value) {
  destroy();
  boolean_ = value;
  kind_ = JsonKind::boolean;
}

void JsonValue::set_integer(std::int64_t value) {
  destroy();
  integer_ = value;
  kind_ = JsonKind::integer;
}

void JsonValue::set_real(double value) {
  destroy();
  real_ = value;
  kind_ = JsonKind::real;
}

void JsonValue::set_string(std::string value) {
  destroy();
  new (&string_) std::string(std::move(value));
  kind_ = JsonKind::string;
}

void JsonValue::set_elements(std::vector<JsonValue> elements) {
  destroy();
  new (&elements_) std::vector<JsonValue>(std::move(elements));
  kind_ = JsonKind::array;
}

void JsonValue::set_members(std::vector<JsonMember> members) {
  destroy();
  new (&members_) std::vector<JsonMember>(std::move(members));
  kind_ = JsonKind::object;
}

}  // namespace zrk
