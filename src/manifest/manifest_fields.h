// Reading the fields of a manifest's JSON objects, with the messages of a
// field that is missing or of the wrong kind. Internal to the manifest reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/json.h"

namespace zrk::manifest_fields {

inline bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// head, then key, then tail. Built front to back: a text put in front of a
// std::string (literal + string) also trips GCC 12's -Wrestrict at -O3.
inline std::string key_message(const char* head, std::string_view key, const char* tail) {
  std::string text(head);
  text.append(key).append(tail);
  return text;
}

// The member's value, or null when the key is absent or its value is null.
inline const JsonValue* find_present(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// False with "missing" in error when value (a member's value as found; a
// null value counts as absent) is absent but required. present tells
// whether there is a value to read.
inline bool check_presence(const JsonValue* value, std::string_view key, bool required,
                           bool& present, std::string& error) {
  present = value != nullptr && !value->is_null();
  if (present || !required) return true;
  return fail(error, key_message("missing \"", key, "\""));
}

// The getters take the member's value as found (null when absent).
[[nodiscard]] inline bool get_text(const JsonValue* value, std::string_view key,
                                   std::string_view& dest, bool required, std::string& error) {
  bool present = false;
  if (!check_presence(value, key, required, present, error)) return false;
  if (!present) return true;
  if (value->kind() != JsonKind::string) {
    return fail(error, key_message("\"", key, "\" must be a string"));
  }
  dest = value->string();
  return true;
}

[[nodiscard]] inline bool get_string(const JsonValue* value, std::string_view key,
                                     std::string& dest, bool required, std::string& error) {
  std::string_view text;
  if (!get_text(value, key, text, required, error)) return false;
  if (value != nullptr && !value->is_null()) dest = text;
  return true;
}

[[nodiscard]] inline bool get_size(const JsonValue* value, std::string_view key,
                                   std::uint64_t& dest, bool required, std::string& error) {
  bool present = false;
  if (!check_presence(value, key, required, present, error)) return false;
  if (!present) return true;
  if (value->kind() != JsonKind::integer || value->integer() < 0) {
    return fail(error, key_message("\"", key, "\" must be a non-negative integer"));
  }
  dest = static_cast<std::uint64_t>(value->integer());
  return true;
}

[[nodiscard]] inline bool get_string(const JsonValue& object, std::string_view key,
                                     std::string& dest, bool required, std::string& error) {
  return get_string(object.find(key), key, dest, required, error);
}

[[nodiscard]] inline bool get_size(const JsonValue& object, std::string_view key,
                                   std::uint64_t& dest, bool required, std::string& error) {
  return get_size(object.find(key), key, dest, required, error);
}

}  // namespace zrk::manifest_fields
