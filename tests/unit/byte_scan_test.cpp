#include "manifest/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace zrk::byte_scan {
namespace {

// Text of the given length from an alphabet rich in the bytes the searches
// look for, so that random texts hit every class near every piece boundary.
std::string random_text(std::mt19937& random, std::size_t length) {
  static const std::string kAlphabet =
      std::string("ab09_-. /\\\"*:<>?|\x7F\x80\xC3\xFF\t") + '\0' + '\x1F';
  std::uniform_int_distribution<int> pick(0, static_cast<int>(kAlphabet.size()) - 1);
  std::uniform_int_distribution<int> plain(0, 3);
  std::string text(length, 'x');
  for (char& c : text) {
    if (plain(random) != 0) c = kAlphabet[static_cast<std::size_t>(pick(random))];
  }
  return text;
}

TEST(ByteScan, StringStopFoundWhereTheFirstStopIs) {
  struct Case {
    std::string text;
    std::size_t stop;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"abc\"", 3},
      {std::string(16, 'a') + "\\", 16},
      {std::string(15, 'a') + "\x1F", 15},
      {std::string(31, 'a') + "\x7F\x80\xFF", 34},  // DEL and high bytes are plain
      {std::string(40, ' '), 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_string_stop(c.text.data(), c.text.size()), c.stop);
    EXPECT_EQ(find_string_stop_portable(c.text.data(), c.text.size()), c.stop);
  }
}

TEST(ByteScan, FastFormsAgreeWithThePortableForms) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = static_cast<std::size_t>(round) % (kMaxScannedPath + 1);
    const std::string text = random_text(random, length);
    SCOPED_TRACE(testing::Message() << "round " << round << " length " << text.size());
    ASSERT_EQ(find_string_stop(text.data(), text.size()),
              find_string_stop_portable(text.data(), text.size()));
    // Whitespace runs are rare in random text: the test also starts after
    // a run of blanks of the round's own length.
    const std::string blanks =
        std::string(static_cast<std::size_t>(round) % 40, ' ') + "\t\r\n" + text;
    ASSERT_EQ(skip_whitespace(blanks.data(), blanks.size()),
              skip_whitespace_portable(blanks.data(), blanks.size()));
    ASSERT_EQ(skip_whitespace(text.data(), text.size()),
              skip_whitespace_portable(text.data(), text.size()));
    const std::string_view start(text.data(), text.size() % 23);  // mostly plain
    for (std::string_view part : {std::string_view(text), start}) {
      const bool plain = std::none_of(part.begin(), part.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      ASSERT_EQ(is_ascii(part), plain);
    }
    PathBytes fast;
    PathBytes portable;
    scan_path(text, fast);
    scan_path_portable(text, portable);
    ASSERT_EQ(fast.classes, portable.classes);
    for (std::size_t word = 0; word * 64 < text.size(); ++word) {
      ASSERT_EQ(fast.slash[word], portable.slash[word]) << "word " << word;
      ASSERT_EQ(fast.dot[word], portable.dot[word]) << "word " << word;
    }
  }
}

TEST(ByteScan, PathClassesAndPositions) {
  PathBytes bytes;
  scan_path("a/b.c/\xC3\xA9", bytes);
  EXPECT_EQ(bytes.classes, unsigned{kSlash | kNonAscii});
  EXPECT_EQ(bytes.slash[0], 0b100010u);
  EXPECT_EQ(bytes.dot[0], 0b1000u);
  scan_path("a\\b", bytes);
  EXPECT_EQ(bytes.classes, unsigned{kBackslash});
  scan_path(std::string(70, 'a') + "?", bytes);
  EXPECT_EQ(bytes.classes, unsigned{kInvalid});
}

TEST(ByteScan, NextSetCrossesWordsAndStopsAtTheLimit) {
  std::uint64_t bits[3] = {0, 0, 0};
  bits[0] = std::uint64_t{1} << 5;
  bits[2] = std::uint64_t{1} << 2;  // position 130
  EXPECT_EQ(next_set(bits, 0, 150), 5u);
  EXPECT_EQ(next_set(bits, 5, 150), 5u);
  EXPECT_EQ(next_set(bits, 6, 150), 130u);
  EXPECT_EQ(next_set(bits, 6, 130), 130u);  // the limit itself
  EXPECT_EQ(next_set(bits, 6, 100), 100u);
  EXPECT_EQ(next_set(bits, 131, 150), 150u);
  // Limits within the first word: set bits at or past the limit, and a
  // start at the limit, give the limit.
  EXPECT_EQ(next_set(bits, 0, 64), 5u);
  EXPECT_EQ(next_set(bits, 0, 6), 5u);
  EXPECT_EQ(next_set(bits, 0, 5), 5u);
  EXPECT_EQ(next_set(bits, 0, 3), 3u);
  EXPECT_EQ(next_set(bits, 6, 64), 64u);
  EXPECT_EQ(next_set(bits, 5, 5), 5u);
  bits[0] |= std::uint64_t{1} << 63;
  EXPECT_EQ(next_set(bits, 6, 64), 63u);
  EXPECT_EQ(next_set(bits, 6, 63), 63u);
  EXPECT_EQ(next_set(bits, 64, 64), 64u);
}

}  // namespace
}  // namespace zrk::byte_scan
