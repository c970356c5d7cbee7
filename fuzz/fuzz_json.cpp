// Fuzzes the JSON reader. A successful parse must satisfy the reader's
// invariants (depth, unique keys, no NUL in strings) and survive a round trip
// through a minimal writer built on the shared string writer; a failure must
// carry a well-formed message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "manifest/json.h"
#include "manifest/json_writer.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void check_tree(const zrk::JsonValue& value, int depth) {
  check(depth <= zrk::kJsonMaxDepth);
  switch (value.kind()) {
    case zrk::JsonKind::string:
      check(value.string().find('\0') == std::string::npos);
      break;
    case zrk::JsonKind::array:
      for (const zrk::JsonValue& element : value.elements()) check_tree(element, depth + 1);
      break;
    case zrk::JsonKind::object: {
      const auto& members = value.members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        check(members[i].key.find('\0') == std::string::npos);
        for (std::size_t j = 0; j < i; ++j) check(members[i].key != members[j].key);
        check(value.find(members[i].key) == &members[i].value);
        check_tree(members[i].value, depth + 1);
      }
      break;
    }
    default:
      break;
  }
}

void write(const zrk::JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case zrk::JsonKind::null:
      out += "null";
      break;
    case zrk::JsonKind::boolean:
      out += value.boolean() ? "true" : "false";
      break;
    case zrk::JsonKind::integer:
      out += std::to_string(value.integer());
      break;
    case zrk::JsonKind::real: {
      const double real = value.real();
      if (real > 1.7976931348623157e308) {
        out += "1e999";
      } else if (real < -1.7976931348623157e308) {
        out += "-1e999";
      } else {
        char text[40];
        std::snprintf(text, sizeof text, "%.17e", real);
        out += text;
      }
      break;
    }
    case zrk::JsonKind::string:
      zrk::append_json_string(out, value.string());
      break;
    case zrk::JsonKind::array: {
      out += '[';
      bool first = true;
      for (const zrk::JsonValue& element : value.elements()) {
        if (!first) out += ',';
        first = false;
        write(element, out);
      }
      out += ']';
      break;
    }
    case zrk::JsonKind::object: {
      out += '{';
      bool first = true;
      for (const zrk::JsonMember& member : value.members()) {
        if (!first) out += ',';
        first = false;
        zrk::append_json_string(out, member.key);
        out += ':';
        write(member.value, out);
      }
      out += '}';
      break;
    }
  }
}

bool same(const zrk::JsonValue& a, const zrk::JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case zrk::JsonKind::null:
      return true;
    case zrk::JsonKind::boolean:
      return a.boolean() == b.boolean();
    case zrk::JsonKind::integer:
      return a.integer() == b.integer();
    case zrk::JsonKind::real: {
      const double x = a.real();
      const double y = b.real();
      return std::memcmp(&x, &y, sizeof x) == 0;  // also tells -0.0 from 0.0
    }
    case zrk::JsonKind::string:
      return a.string() == b.string();
    case zrk::JsonKind::array:
      if (a.elements().size() != b.elements().size()) return false;
      for (std::size_t i = 0; i < a.elements().size(); ++i) {
        if (!same(a.elements()[i], b.elements()[i])) return false;
      }
      return true;
    case zrk::JsonKind::object:
      if (a.members().size() != b.members().size()) return false;
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        if (a.members()[i].key != b.members()[i].key) return false;
        if (!same(a.members()[i].value, b.members()[i].value)) return false;
      }
      return true;
  }
  return false;
}

void check_error(const std::string& error, std::size_t size) {
  if (error == "trailing data after JSON value") return;
  const std::size_t at = error.rfind(" at offset ");
  check(at != std::string::npos && at > 0);
  const std::string number = error.substr(at + 11);
  check(!number.empty() && number.size() <= 20);
  for (char c : number) check(c >= '0' && c <= '9');
  check(std::strtoull(number.c_str(), nullptr, 10) <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zrk::JsonValue root;
  std::string error;
  if (!zrk::parse_json(text, root, error)) {
    check_error(error, size);
    return 0;
  }
  check(error.empty());
  check_tree(root, 0);

  std::string written;
  write(root, written);
  zrk::JsonValue again;
  check(zrk::parse_json(written, again, error));
  check(same(root, again));

  const zrk::JsonValue copy(root);
  check(same(root, copy));
  return 0;
}
