#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "manifest/json.h"

namespace zrk {
namespace {

std::string nested_arrays(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ParseJson, RefusalsCarryTheirTextAndOffset) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "unexpected end at offset 0"},
      {" \t\r\n", "unexpected end at offset 4"},
      {"\xEF\xBB\xBF", "unexpected end at offset 3"},
      {"\xEF\xBB\xBF x", "unexpected character at offset 4"},
      {"[", "unexpected end at offset 1"},
      {"{\"a\":", "unexpected end at offset 5"},
      {"[1,]", "unexpected character at offset 3"},
      {"{\"a\":1,}", "expected string at offset 7"},
      {"{ 1:2}", "expected string at offset 2"},
      {"{", "expected string at offset 1"},
      {"[1 2]", "expected ',' or ']' at offset 3"},
      {"[1", "expected ',' or ']' at offset 2"},
      {"{\"a\" 1}", "expected ':' at offset 5"},
      {"{\"a\"", "expected ':' at offset 4"},
      {"{\"a\":1 \"b\":2}", "expected ',' or '}' at offset 7"},
      {"{\"a\":1", "expected ',' or '}' at offset 6"},
      {"{\"a\":1,\"a\":2}", "duplicate key at offset 10"},
      {"{\"x\":{\"a\":1},\"a\":{\"a\":2,\"a\":3}}", "duplicate key at offset 27"},
      {"tru", "bad literal at offset 0"},
      {"[ nul]", "bad literal at offset 2"},
      {"falsy", "bad literal at offset 0"},
      {"NaN", "unexpected character at offset 0"},
      {"Infinity", "unexpected character at offset 0"},
      {"'a'", "unexpected character at offset 0"},
      {"// c\n1", "unexpected character at offset 0"},
      {"[+1]", "unexpected character at offset 1"},
      {".5", "unexpected character at offset 0"},
      {"-", "bad number at offset 1"},
      {"-x", "bad number at offset 1"},
      {"1.", "bad number at offset 2"},
      {"1.e5", "bad number at offset 2"},
      {"1e", "bad number at offset 2"},
      {"1e+", "bad number at offset 3"},
      {"[1E-x]", "bad number at offset 4"},
      {"9223372036854775808", "integer overflow at offset 19"},
      {"-9223372036854775809", "integer overflow at offset 20"},
      {"[18446744073709551616 ]", "integer overflow at offset 21"},
      {"184467440737095516150000", "integer overflow at offset 24"},
      {"99999999999999999999", "integer overflow at offset 20"},
      {"\"abc", "unterminated string at offset 4"},
      {"\"a\tb\"", "control character in string at offset 3"},
      {"\"a\x01", "control character in string at offset 3"},
      {"\"\\", "unterminated escape at offset 2"},
      {"\"\\x\"", "bad escape at offset 3"},
      {"\"\\u12", "truncated \\u escape at offset 3"},
      {"\"\\u12g4\"", "bad \\u escape at offset 6"},
      {"\"\\ud83d\"", "lone surrogate at offset 7"},
      {"\"\\ud83d\\n\"", "lone surrogate at offset 7"},
      {"\"\\ud83d\\u00\"", "lone surrogate at offset 7"},
      {"\"\\ude00\"", "lone surrogate at offset 7"},
      {"\"\\ud83d\\u0041\"", "bad surrogate pair at offset 13"},
      {"\"\\ud83d\\uzz00\"", "bad \\u escape at offset 10"},
      {"\"\\u0000\"", "NUL in string at offset 7"},
      {"{\"a\\u0000\":1}", "NUL in string at offset 9"},
      {"{\"a\":1} x", "trailing data after JSON value"},
      {"truex", "trailing data after JSON value"},
      {"01", "trailing data after JSON value"},
      {nested_arrays(33, "1"), "nesting too deep at offset 33"},
      // Whitespace before a first element is skipped before the depth test...
      {std::string(33, '[') + " 1" + std::string(33, ']'), "nesting too deep at offset 34"},
      // ...whitespace after ':' is not.
      {std::string(32, '[') + "{\"a\": 1}" + std::string(32, ']'), "nesting too deep at offset 37"},
      {"{\"a\":" + nested_arrays(32, "1") + "}", "nesting too deep at offset 37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonValue value;
    std::string error;
    EXPECT_FALSE(parse_json(c.text, value, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ParseJson, ScalarValues) {
  struct Case {
    std::string text;
    JsonKind kind;
    std::int64_t integer;
    double real;
  };
  const Case cases[] = {
      {"0", JsonKind::integer, 0, 0.0},
      {"-0", JsonKind::integer, 0, 0.0},
      {" 42 \r\n\t", JsonKind::integer, 42, 0.0},
      {"9223372036854775807", JsonKind::integer, INT64_MAX, 0.0},
      {"-9223372036854775808", JsonKind::integer, INT64_MIN, 0.0},
      {"1.0", JsonKind::real, 0, 1.0},
      {"1e3", JsonKind::real, 0, 1000.0},
      {"-2.5E-1", JsonKind::real, 0, -0.25},
      {"0.1", JsonKind::real, 0, 0.1},
      {"18446744073709551616.0", JsonKind::real, 0, 18446744073709551616.0},
      {"1e400", JsonKind::real, 0, HUGE_VAL},
      {"-123.4e99999999999999999999", JsonKind::real, 0, -HUGE_VAL},
      {"1e-400", JsonKind::real, 0, 0.0},
      {"0.0000001e-400", JsonKind::real, 0, 0.0},
      {"100000e-328", JsonKind::real, 0, 1e-323},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonValue value;
    std::string error;
    ASSERT_TRUE(parse_json(c.text, value, error)) << error;
    EXPECT_EQ(value.kind(), c.kind);
    EXPECT_EQ(value.integer(), c.integer);
    EXPECT_EQ(value.real(), c.real);
  }
}

TEST(ParseJson, Literals) {
  JsonValue value;
  std::string error;
  ASSERT_TRUE(parse_json("[true,false,null]", value, error)) << error;
  ASSERT_EQ(value.elements().size(), 3u);
  EXPECT_EQ(value.elements()[0].kind(), JsonKind::boolean);
  EXPECT_TRUE(value.elements()[0].boolean());
  EXPECT_EQ(value.elements()[1].kind(), JsonKind::boolean);
  EXPECT_FALSE(value.elements()[1].boolean());
  EXPECT_EQ(value.elements()[2].kind(), JsonKind::null);
}

TEST(ParseJson, StringDecoding) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"\"\"", ""},
      {"\"plain\"", "plain"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0041\\u00e9\\u20AC\"", "A\xC3\xA9\xE2\x82\xAC"},
      {"\"\\u007f\\u0080\\u07ff\\u0800\\uffff\"", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\uDBFF\\uDFFF\"", "\xF4\x8F\xBF\xBF"},
      {"\"a\\nb\\u0041c\"", "a\nbAc"},
      {"\"\x80\xFF\xC3(\"", "\x80\xFF\xC3("},
      {"\"\x7F\"", "\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonValue value;
    std::string error;
    ASSERT_TRUE(parse_json(c.text, value, error)) << error;
    EXPECT_EQ(value.kind(), JsonKind::string);
    EXPECT_EQ(value.string(), c.decoded);
  }
}

// Plain text is skipped a word of 8 bytes at a time: a stop byte must be
// found at every position of a word, and bytes at or above 0x80 next to it
// are plain text.
TEST(ParseJson, StringStopsAtEveryPositionOfAWord) {
  for (std::size_t before = 0; before < 18; ++before) {
    const std::string run(before, 'a');
    const std::string high(before, '\xE9');
    SCOPED_TRACE(before);
    JsonValue value;
    std::string error;
    ASSERT_TRUE(parse_json("\"" + run + "\"", value, error)) << error;
    EXPECT_EQ(value.string(), run);
    ASSERT_TRUE(parse_json("\"" + high + "\\n" + run + "\"", value, error)) << error;
    EXPECT_EQ(value.string(), high + "\n" + run);
    EXPECT_FALSE(parse_json("\"" + high + "\x1F" + run + "\"", value, error));
    EXPECT_EQ(error, "control character in string at offset " + std::to_string(before + 2));
    EXPECT_FALSE(parse_json("\"" + run + high, value, error));
    EXPECT_EQ(error, "unterminated string at offset " + std::to_string(2 * before + 1));
  }
}

TEST(ParseJson, ObjectsKeepDocumentOrderAndCaseSensitiveKeys) {
  JsonValue value;
  std::string error;
  const std::string text =
      "\xEF\xBB\xBF {\"b\":1, \"a\":[2, \"x\", {}], \"A\":{\"k\":null}, \"\":[] }\n ";
  ASSERT_TRUE(parse_json(text, value, error)) << error;
  ASSERT_EQ(value.kind(), JsonKind::object);
  ASSERT_EQ(value.members().size(), 4u);
  EXPECT_EQ(value.members()[0].key, "b");
  EXPECT_EQ(value.members()[1].key, "a");
  EXPECT_EQ(value.members()[2].key, "A");
  EXPECT_EQ(value.members()[3].key, "");
  const JsonValue* a = value.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->elements().size(), 3u);
  EXPECT_EQ(a->elements()[0].integer(), 2);
  EXPECT_EQ(a->elements()[1].string(), "x");
  EXPECT_EQ(a->elements()[2].kind(), JsonKind::object);
  EXPECT_TRUE(a->elements()[2].members().empty());
  ASSERT_NE(value.find("A"), nullptr);
  EXPECT_NE(value.find("A")->find("k"), nullptr);
  EXPECT_EQ(value.find("A")->find("k")->kind(), JsonKind::null);
  EXPECT_EQ(value.find("B"), nullptr);
  EXPECT_EQ(value.find("")->kind(), JsonKind::array);
  EXPECT_EQ(a->find("a"), nullptr);  // not an object
}

TEST(ParseJson, NestingLimitIsThirtyTwo) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {nested_arrays(32, "1"), true},
      {nested_arrays(33, ""), true},
      {nested_arrays(34, ""), false},
      {nested_arrays(33, "1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonValue value;
    std::string error;
    EXPECT_EQ(parse_json(c.text, value, error), c.ok) << error;
  }
  JsonValue value;
  std::string error;
  ASSERT_TRUE(parse_json(nested_arrays(32, "7"), value, error));
  const JsonValue* v = &value;
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(v->elements().size(), 1u);
    v = &v->elements()[0];
  }
  EXPECT_EQ(v->integer(), 7);
}

// The reader is given a length, not a terminator: bytes beyond it are never read
// and an embedded zero byte is an ordinary (refused) byte.
TEST(ParseJson, UsesTheGivenLengthOnly) {
  const std::string text = "[1,2]]]";
  JsonValue value;
  std::string error;
  ASSERT_TRUE(parse_json(std::string_view(text.data(), 5), value, error)) << error;
  EXPECT_EQ(value.elements().size(), 2u);
  EXPECT_FALSE(parse_json(std::string_view(text.data(), 4), value, error));
  EXPECT_EQ(error, "expected ',' or ']' at offset 4");
  const std::string with_zero("\"a\0b\"", 5);
  EXPECT_FALSE(parse_json(with_zero, value, error));
  EXPECT_EQ(error, "control character in string at offset 3");
  const std::string trailing_zero("1\0", 2);
  EXPECT_FALSE(parse_json(trailing_zero, value, error));
  EXPECT_EQ(error, "trailing data after JSON value");
}

// A tree of some ten megabytes fills many of the reader's largest memory
// blocks; every value must still read back as written, also in a copy.
TEST(ParseJson, LargeTreeReadsBackWhole) {
  constexpr int kEntries = 60000;
  auto text_of = [](int i) { return "entry/" + std::to_string(i) + std::string(i % 97, 'x'); };
  std::string text = "[";
  for (int i = 0; i < kEntries; ++i) {
    if (i != 0) text += ",";
    text += "{\"n\":" + std::to_string(i) + ",\"t\":\"" + text_of(i) + "\"}";
  }
  text += "]";
  JsonValue value;
  std::string error;
  ASSERT_TRUE(parse_json(text, value, error)) << error;
  const JsonValue copy = value;
  const JsonValue* const trees[] = {&value, &copy};
  for (const JsonValue* tree : trees) {
    ASSERT_EQ(tree->elements().size(), static_cast<std::size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i) {
      const JsonValue& entry = tree->elements()[static_cast<std::size_t>(i)];
      ASSERT_NE(entry.find("n"), nullptr);
      ASSERT_EQ(entry.find("n")->integer(), i);
      ASSERT_EQ(entry.find("t")->string(), text_of(i)) << i;
    }
  }
}

TEST(JsonValue, CopyAndMoveKeepTheSubtree) {
  JsonValue original;
  std::string error;
  ASSERT_TRUE(parse_json("{\"a\":[1,\"two\",{\"b\":2.5}],\"c\":true}", original, error));
  JsonValue copy(original);
  JsonValue assigned;
  assigned.set_string("replaced");
  assigned = original;
  for (const JsonValue* v : {&copy, &assigned}) {
    ASSERT_EQ(v->members().size(), 2u);
    EXPECT_EQ(v->find("a")->elements()[1].string(), "two");
    EXPECT_EQ(v->find("a")->elements()[2].find("b")->real(), 2.5);
    EXPECT_TRUE(v->find("c")->boolean());
  }
  JsonValue moved(std::move(copy));
  EXPECT_EQ(moved.find("a")->elements()[0].integer(), 1);
  EXPECT_EQ(copy.kind(), JsonKind::null);
  // The payloads of other kinds read as their empty defaults.
  EXPECT_EQ(moved.integer(), 0);
  EXPECT_TRUE(moved.string().empty());
  EXPECT_TRUE(moved.elements().empty());
  // A parse starts from a fresh value.
  ASSERT_TRUE(parse_json("5", moved, error));
  EXPECT_EQ(moved.kind(), JsonKind::integer);
  EXPECT_TRUE(moved.members().empty());
}

// The builders copy what they are given before the old payload goes, so a
// value may be rebuilt from views into its own tree.
TEST(JsonValue, BuildersMayTakeTheirOwnChildren) {
  JsonValue value;
  std::string error;
  ASSERT_TRUE(parse_json("{\"key\":\"text\",\"list\":[1,\"x\"]}", value, error)) << error;
  std::vector<JsonMember> members;
  members.push_back(JsonMember{value.members()[1].key, *value.find("list")});
  value.set_members(members);
  ASSERT_EQ(value.members().size(), 1u);
  EXPECT_EQ(value.members()[0].key, "list");
  EXPECT_EQ(value.find("list")->elements()[1].string(), "x");
  members.clear();  // its key viewed the replaced tree
  value.set_elements({value.find("list")->elements()[1], value});
  ASSERT_EQ(value.elements().size(), 2u);
  EXPECT_EQ(value.elements()[1].find("list")->elements()[0].integer(), 1);
  const JsonValue inner = value.elements()[0];
  value.set_string(value.elements()[0].string());
  EXPECT_EQ(value.string(), "x");
  EXPECT_EQ(inner.string(), "x");
}

}  // namespace
}  // namespace zrk
