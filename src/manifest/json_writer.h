// Writing JSON text: the one place that turns bytes into a JSON string
// literal, shared by the studio tool's manifest and report output and the
// JSON fuzzer's round trip. Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace zrk {

// Appends `text` as a JSON string literal, quotes included: '"' and '\\' are
// escaped, line feed, carriage return and tab take their short forms, every
// other byte below 0x20 becomes \u00XX. Other bytes (UTF-8 included) are kept.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

}  // namespace zrk
