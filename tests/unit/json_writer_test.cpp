#include "manifest/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/json.h"

namespace zrk {
namespace {

TEST(JsonWriterTest, EscapesWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nfeed\r\ttab", "\"line\\nfeed\\r\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_quote(c.text), c.literal) << c.literal;
}

// Every byte below 0x20 next to the characters that need escaping must read
// back unchanged through the launcher's own reader.
TEST(JsonWriterTest, EveryControlCharacterReadsBack) {
  std::string text = "\"\\/";
  for (int c = 1; c < 0x20; ++c) text += static_cast<char>(c);
  text += "end";
  std::string doc = "[";
  append_json_string(doc, text);
  doc += "]";
  JsonValue root;
  std::string error;
  ASSERT_TRUE(parse_json(doc, root, error)) << error << " in " << doc;
  ASSERT_EQ(root.elements().size(), 1u);
  EXPECT_EQ(root.elements()[0].string(), text);
}

}  // namespace
}  // namespace zrk
