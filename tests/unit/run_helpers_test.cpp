#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/run_stages.h"
#include "support/text.h"

namespace zrk {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(SpaceNeeded, AddsWhatIsStillToFetchAndSaturates) {
  struct Case {
    const char* name;
    std::uint64_t min_free, download, staged, copies, expected;
  } cases[] = {
      {"nothing staged", 100, 1000, 0, 0, 1100},
      {"part staged", 100, 1000, 400, 0, 700},
      {"all staged", 100, 1000, 1000, 0, 100},
      {"more staged than listed", 5, 10, 20, 0, 5},
      {"huge reserve would wrap", kMax - 10, 100, 0, 0, kMax},
      {"reserve exactly fits", kMax - 100, 100, 0, 0, kMax},
      {"reserve one short of wrapping", kMax - 101, 100, 0, 0, kMax - 1},
      {"largest reserve and download", kMax, kMax, 0, 0, kMax},
      {"zero everything", 0, 0, 0, 0, 0},
      {"copies count even when all is staged", 100, 1000, 1000, 3000, 3100},
      {"copies on top of what is to fetch", 0, 1000, 0, 2000, 3000},
      {"copies would wrap", 10, 10, 0, kMax - 5, kMax},
      {"copies exactly fit", 10, 10, 0, kMax - 20, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(space_needed(c.min_free, c.download, c.staged, c.copies), c.expected);
  }
}

TEST(ResultRecord, FourLinesUnescapedAndCutAt511Bytes) {
  EXPECT_EQ(format_result_record(0, true, "up to date 1.2"),
            "code=0\nlaunched=1\nlauncher=1.0.0\nmessage=up to date 1.2\n");
  EXPECT_EQ(format_result_record(-3, false, ""), "code=-3\nlaunched=0\nlauncher=1.0.0\nmessage=\n");
  EXPECT_EQ(format_result_record(10, true, "first\nsecond"),
            "code=10\nlaunched=1\nlauncher=1.0.0\nmessage=first\nsecond\n");

  const std::string head = "code=30\nlaunched=0\nlauncher=1.0.0\nmessage=";
  const std::string fits(511 - head.size() - 1, 'x');
  EXPECT_EQ(format_result_record(30, false, fits), head + fits + "\n");
  const std::string record = format_result_record(30, false, fits + "yz");
  ASSERT_EQ(record.size(), 511u);
  EXPECT_EQ(record, head + fits + "y");
}

TEST(HandoverArguments, MarkersFirstThenOptionsThenPassThrough) {
  LaunchOptions options;
  options.forwarded_options = {L"--channel=beta", L"--hidden"};
  EXPECT_EQ(handover_arguments(42, options),
            (std::vector<std::wstring>{L"--self-updated", L"--wait-pid=42", L"--channel=beta",
                                       L"--hidden"}));
  options.pass_through_args = {L"-windowed", L"a b", L"--"};
  EXPECT_EQ(handover_arguments(7, options),
            (std::vector<std::wstring>{L"--self-updated", L"--wait-pid=7", L"--channel=beta",
                                       L"--hidden", L"--", L"-windowed", L"a b", L"--"}));
}

TEST(WithoutLongPrefix, StripsThePlainAndTheUncFormOnly) {
  struct Case {
    const wchar_t* reported;
    const wchar_t* expected;
  } cases[] = {
      {L"\\\\?\\C:\\Games\\ZRK\\ZRKLauncher.exe", L"C:\\Games\\ZRK\\ZRKLauncher.exe"},
      {L"\\\\?\\UNC\\srv\\share\\ZRK\\ZRKLauncher.exe", L"\\\\srv\\share\\ZRK\\ZRKLauncher.exe"},
      {L"C:\\Games\\ZRKLauncher.exe", L"C:\\Games\\ZRKLauncher.exe"},
      {L"\\\\srv\\share\\ZRKLauncher.exe", L"\\\\srv\\share\\ZRKLauncher.exe"},
      // Only the exact prefixes count: no "\\?\" here, and "UNC" without its backslash.
      {L"\\\\.\\C:\\ZRKLauncher.exe", L"\\\\.\\C:\\ZRKLauncher.exe"},
      {L"\\\\?\\UNCLE\\x", L"UNCLE\\x"},
      {L"/opt/zrk/ZRKLauncher", L"/opt/zrk/ZRKLauncher"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.reported));
    EXPECT_EQ(without_long_prefix(c.reported), c.expected);
  }
}

TEST(ParseSerial, LeadingDigitsOnly) {
  struct Case {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"", 0},    {"17", 17},   {"  -5x", -5},
      {"abc", 0}, {"12.9", 12}, {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_serial(c.text), c.expected);
  }
}

}  // namespace
}  // namespace zrk
