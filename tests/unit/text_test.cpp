#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/text.h"

namespace zrk {
namespace {

TEST(FormatSize, ThresholdsAndRounding) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* expected;
  } cases[] = {
      {0, L"0 bytes"},
      {1023, L"1023 bytes"},
      {1024, L"1 KB"},
      {1535, L"1 KB"},
      {1536, L"2 KB"},  // printf rounds half to even: 1.5 -> 2
      {1048575, L"1024 KB"},
      {1048576, L"1.0 MB"},
      {1073741823, L"1024.0 MB"},
      {1073741824, L"1.00 GB"},
      {5368709120ull, L"5.00 GB"},
      {UINT64_MAX, L"17179869184.00 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_size(c.bytes), c.expected);
  }
}

TEST(FormatDuration, RangesAndCarry) {
  struct Case {
    double seconds;
    const wchar_t* expected;
  } cases[] = {
      {0, L"about 0 s"},
      {59.4, L"about 59 s"},
      {59.6, L"about 60 s"},
      {60, L"about 1 min"},
      {89, L"about 1 min"},
      {90, L"about 2 min"},
      {3599, L"about 60 min"},
      {3600, L"about 1 h 00 min"},
      {3630, L"about 1 h 01 min"},
      {7170, L"about 2 h 00 min"},
      {360000, L"about 100 h 00 min"},
      {360001, L""},
      {-1, L""},
      {-0.001, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_duration(c.seconds), c.expected);
  }
}

TEST(QuoteArg, WindowsCommandLineRules) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* expected;
  } cases[] = {
      {L"plain", L"plain"},
      {L"C:\\dir\\x", L"C:\\dir\\x"},
      {L"", L"\"\""},
      {L"C:\\Program Files\\x", L"\"C:\\Program Files\\x\""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"x\"y", L"\"x\\\"y\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},  // backslash before a quote: 2n+1
      {L"tab\there", L"\"tab\there\""},
      {L"v\vt", L"\"v\vt\""},
      {L"nl\n", L"\"nl\n\""},
      {L"a\\\\ b", L"\"a\\\\ b\""},  // backslashes not before a quote stay single
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.arg));
    EXPECT_EQ(quote_arg(c.arg), c.expected);
  }
}

TEST(HexDigitValue, DigitsOfEitherCaseAndNothingBesideThem) {
  const struct {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
      {'F', 15}, {'/', -1}, {':', -1}, {'`', -1},  {'g', -1},
      {'@', -1}, {'G', -1}, {' ', -1}, {'\0', -1}, {static_cast<char>(0xB0), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(hex_digit_value(c.c), c.value);
  }
}

TEST(ToHex, LowercaseHighNibbleFirst) {
  const unsigned char bytes[] = {0x00, 0xff, 0x10, 0xa5, 0x0b};
  EXPECT_EQ(to_hex(bytes, 3), "00ff10");
  EXPECT_EQ(to_hex(bytes, sizeof bytes), "00ff10a50b");
  EXPECT_EQ(to_hex(bytes, 0), "");
  unsigned char all[32];
  for (int i = 0; i < 32; ++i) all[i] = static_cast<unsigned char>(i * 8);
  const std::string hex = to_hex(all, sizeof all);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(60), "f0f8");
}

TEST(Utf8, RoundTripsAllPlanes) {
  // a, e-acute, euro sign, U+1F600 (a surrogate pair on Windows), embedded zero.
  const std::string utf8 = std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + '\0' + "z";
  const std::wstring wide = from_utf8(utf8);
  EXPECT_EQ(wide.size(), sizeof(wchar_t) == 2 ? 7u : 6u);
  EXPECT_EQ(wide[0], L'a');
  EXPECT_EQ(wide[1], static_cast<wchar_t>(0xE9));
  EXPECT_EQ(wide[2], static_cast<wchar_t>(0x20AC));
  EXPECT_EQ(wide[wide.size() - 2], L'\0');
  EXPECT_EQ(to_utf8(wide), utf8);
  EXPECT_EQ(to_utf8(L""), "");
  EXPECT_EQ(from_utf8(""), L"");
}

TEST(Utf8, InvalidInputIsReplacedNotRejected) {
  struct Case {
    std::string input;
    const char* why;
  } cases[] = {
      {"a\xFFz", "byte that never occurs"},     {"a\xC3z", "lead byte without continuation"},
      {"a\x80z", "lone continuation byte"},     {"a\xC0\xAFz", "overlong encoding"},
      {"a\xED\xA0\x80z", "encoded surrogate"},  {"a\xF4\x90\x80\x80z", "above U+10FFFF"},
      {"a\xE2\x82", "sequence cut at the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::wstring wide = from_utf8(c.input);
    ASSERT_GE(wide.size(), 2u);
    EXPECT_EQ(wide.front(), L'a');
    EXPECT_NE(wide.find(static_cast<wchar_t>(0xFFFD)), std::wstring::npos);
    if (c.input.back() == 'z') {
      EXPECT_EQ(wide.back(), L'z');
    }
    // The replacement is ordinary text afterwards.
    EXPECT_NE(to_utf8(wide).find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(Utf8, UnpairedSurrogateBecomesReplacement) {
  std::wstring wide = L"a";
  wide.push_back(static_cast<wchar_t>(0xD800));
  wide.push_back(L'b');
  EXPECT_EQ(to_utf8(wide),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(CaseInsensitive, EqualAndPrefix) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  } cases[] = {
      {L"Saved", L"SAVED", true},
      {L"saved", L"SAVED", true},
      {L"Saved", L"Save", false},
      {L"", L"", true},
      {L"a", L"", false},
      {L"\u00e9t\u00e9", L"\u00c9T\u00c9", true},                                    // Latin-1
      {L"\u03c9\u03bc\u03b5\u03b3\u03b1", L"\u03a9\u039c\u0395\u0393\u0391", true},  // Greek
      {L"\u0434\u0430\u043d\u043d\u044b\u0435", L"\u0414\u0410\u041d\u041d\u042b\u0415", true},
      {L"stra\u00dfe", L"STRASSE", false},  // no full case folding
      {L"a-b", L"a_b", false},
      {L"file1", L"FILE2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.a) + " / " + to_utf8(c.b));
    EXPECT_EQ(equal_ci(c.a, c.b), c.equal);
    EXPECT_EQ(equal_ci(c.b, c.a), c.equal);
  }
  EXPECT_TRUE(starts_with_ci(L"Saved\\game.sav", L"SAVED\\"));
  EXPECT_TRUE(starts_with_ci(L"abc", L""));
  EXPECT_TRUE(starts_with_ci(L"ABC", L"abc"));
  EXPECT_FALSE(starts_with_ci(L"Sav", L"saved"));
  EXPECT_FALSE(starts_with_ci(L"Saxed", L"sav"));
}

TEST(CaseInsensitive, ToUpperIsSimpleMapping) {
  EXPECT_EQ(to_upper(L"game\\Data_01.pak"), L"GAME\\DATA_01.PAK");
  EXPECT_EQ(to_upper(L"\u00e9\u03c9\u044f"), L"\u00c9\u03a9\u042f");
  // One character stays one character.
  EXPECT_EQ(to_upper(L"\u00df"), L"\u00df");
  EXPECT_EQ(to_upper(L""), L"");
}

TEST(ErrorText, CodeInParentheses) {
  for (std::uint32_t code : {2u, 5u, 32u, 112u}) {
    SCOPED_TRACE(code);
    const std::string text = error_text(code);
    const std::string suffix = " (error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const char last = text[text.size() - suffix.size() - 1];
    EXPECT_TRUE(last != '.' && last != ' ' && last != '\n' && last != '\r') << text;
  }
}

TEST(ErrorText, UnknownCodeIsCodeAlone) {
  EXPECT_EQ(error_text(987654), "error 987654");
  EXPECT_EQ(error_text(4294967295u), "error 4294967295");
}

}  // namespace
}  // namespace zrk
