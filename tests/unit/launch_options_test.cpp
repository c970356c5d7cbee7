#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/launch_options.h"
#include "app/version.h"
#include "support/text.h"

namespace zrk {
namespace {

using Args = std::vector<std::wstring>;

struct Expected {
  std::string channel;  // UTF-8, as the run uses it
  std::wstring base_url;
  bool unattended = false;
  bool hidden = false;
  bool no_launch = false;
  bool repair = false;
  bool self_updated = false;
  std::uint32_t wait_pid = 0;
  std::uint64_t max_rate = 0;
  bool help = false;
  bool version = false;
  Args forwarded;
  Args pass_through;
  Args unknown;
};

void expect_options(const LaunchOptions& got, const Expected& want) {
  EXPECT_EQ(got.channel, want.channel);
  EXPECT_EQ(to_utf8(got.base_url), to_utf8(want.base_url));
  EXPECT_EQ(got.unattended, want.unattended);
  EXPECT_EQ(got.hidden, want.hidden);
  EXPECT_EQ(got.no_launch, want.no_launch);
  EXPECT_EQ(got.repair, want.repair);
  EXPECT_EQ(got.self_updated, want.self_updated);
  EXPECT_EQ(got.wait_pid, want.wait_pid);
  EXPECT_EQ(got.forwarded_options, want.forwarded);
  EXPECT_EQ(got.pass_through_args, want.pass_through);
  EXPECT_EQ(got.max_rate, want.max_rate);
  EXPECT_EQ(got.help, want.help);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.unknown_options, want.unknown);
}

Expected with(void (*edit)(Expected&)) {
  Expected e;
  edit(e);
  return e;
}

TEST(ParseLaunchOptions, Table) {
  struct Case {
    const char* name;
    Args args;
    Expected want;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"channel, then a separator and a channel for the game",
       {L"--channel=beta", L"--", L"--channel=x"},
       with([](Expected& e) {
         e.channel = "beta";
         e.forwarded = {L"--channel=beta"};
         e.pass_through = {L"--channel=x"};
       })},
      {"the last of --test and --channel= wins (channel last)",
       {L"--test", L"--channel=live"},
       with([](Expected& e) {
         e.channel = "live";
         e.forwarded = {L"--test", L"--channel=live"};
       })},
      {"the last of --test and --channel= wins (test last)",
       {L"--channel=live", L"--test"},
       with([](Expected& e) {
         e.channel = build::kTestChannel;
         e.forwarded = {L"--channel=live", L"--test"};
       })},
      {"single dash, one character and empty arguments pass through",
       {L"-x", L"a", L"", L"-", L"plain"},
       with([](Expected& e) {
         e.pass_through = {L"-x", L"a", L"", L"-", L"plain"};
       })},
      {"unknown double-dash words are dropped (and listed for the log), case matters",
       {L"--Test", L"--channel", L"--CHANNEL=x", L"--hidden=1", L"--frobnicate", L"--wait-pid"},
       with([](Expected& e) {
         e.unknown = {L"--Test",     L"--channel",    L"--CHANNEL=x",
                      L"--hidden=1", L"--frobnicate", L"--wait-pid"};
       })},
      {"a mistyped option and a spaced channel value",
       {L"--unatended", L"--channel", L"beta"},
       with([](Expected& e) {
         e.unknown = {L"--unatended", L"--channel"};
         e.pass_through = {L"beta"};
       })},
      {"unknown words after the separator go to the game, not to the list",
       {L"--", L"--frobnicate"},
       with([](Expected& e) { e.pass_through = {L"--frobnicate"}; })},
      {"max-rate is read and forwarded; the last one wins",
       {L"--max-rate=100", L"--max-rate=2M"},
       with([](Expected& e) {
         e.max_rate = 2u << 20;
         e.forwarded = {L"--max-rate=100", L"--max-rate=2M"};
       })},
      {"an unreadable max-rate is ignored, listed and not forwarded",
       {L"--max-rate=fast", L"--max-rate=0", L"--max-rate="},
       with([](Expected& e) {
         e.unknown = {L"--max-rate=fast", L"--max-rate=0", L"--max-rate="};
       })},
      {"help and version are noted, never forwarded",
       {L"--help", L"--version", L"--hidden"},
       with([](Expected& e) {
         e.help = e.version = e.hidden = true;
         e.forwarded = {L"--hidden"};
       })},
      {"a second separator passes through", {L"--", L"--", L"--hidden"}, with([](Expected& e) {
         e.pass_through = {L"--", L"--hidden"};
       })},
      {"every flag, forwarded as typed and in order",
       {L"--repair", L"--unattended", L"--hidden", L"--no-launch",
        L"--base-url=http://127.0.0.1:8/p/"},
       with([](Expected& e) {
         e.repair = e.unattended = e.hidden = e.no_launch = true;
         e.base_url = L"http://127.0.0.1:8/p/";
         e.forwarded = {L"--repair", L"--unattended", L"--hidden", L"--no-launch",
                        L"--base-url=http://127.0.0.1:8/p/"};
       })},
      {"repeated options are forwarded each time",
       {L"--hidden", L"--hidden"},
       with([](Expected& e) {
         e.hidden = true;
         e.forwarded = {L"--hidden", L"--hidden"};
       })},
      {"self-updated and wait-pid are never forwarded",
       {L"--self-updated", L"--wait-pid=4242"},
       with([](Expected& e) {
         e.self_updated = true;
         e.wait_pid = 4242;
       })},
      {"empty channel counts as none, still forwarded",
       {L"--test", L"--channel="},
       with([](Expected& e) {
         e.forwarded = {L"--test", L"--channel="};
       })},
      {"channel keeps everything after the first equals sign",
       {L"--channel=a=b c"},
       with([](Expected& e) {
         e.channel = "a=b c";
         e.forwarded = {L"--channel=a=b c"};
       })},
      {"options and game arguments interleave",
       {L"game.map", L"--hidden", L"-windowed", L"--", L"--repair"},
       with([](Expected& e) {
         e.hidden = true;
         e.forwarded = {L"--hidden"};
         e.pass_through = {L"game.map", L"-windowed", L"--repair"};
       })},
      {"non-ASCII text survives",
       {L"--channel=\u00e9t\u00e9", L"\u65e5\u672c"},
       with([](Expected& e) {
         e.channel = "\xc3\xa9t\xc3\xa9";
         e.forwarded = {L"--channel=\u00e9t\u00e9"};
         e.pass_through = {L"\u65e5\u672c"};
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_options(parse_launch_options(c.args), c.want);
  }
}

TEST(ParseLaunchOptions, WaitPidReadsLikeTheRuntimeConversion) {
  struct Case {
    const wchar_t* arg;
    std::uint32_t pid;
  };
  const Case cases[] = {
      {L"--wait-pid=4242", 4242},
      {L"--wait-pid=abc", 0},
      {L"--wait-pid=", 0},
      {L"--wait-pid=12abc", 12},
      {L"--wait-pid=  77", 77},
      {L"--wait-pid=\t+5", 5},
      {L"--wait-pid=+", 0},
      {L"--wait-pid= x1", 0},
      {L"--wait-pid=007", 7},
      {L"--wait-pid=4294967295", 4294967295u},
      {L"--wait-pid=4294967296", 4294967295u},  // overflow saturates
      {L"--wait-pid=99999999999999999999999", 4294967295u},
      {L"--wait-pid=-1", 4294967295u},  // negation modulo 2^32
      {L"--wait-pid=-4294967295", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.arg));
    const LaunchOptions o = parse_launch_options({c.arg});
    EXPECT_EQ(o.wait_pid, c.pid);
    EXPECT_TRUE(o.forwarded_options.empty());
    EXPECT_TRUE(o.pass_through_args.empty());
  }
}

TEST(ParseByteRate, DigitsWithAnOptionalBinarySuffix) {
  struct Case {
    const wchar_t* text;
    bool ok;
    std::uint64_t rate;
  };
  const Case cases[] = {
      {L"1", true, 1},
      {L"500000", true, 500000},
      {L"64k", true, 64ull << 10},
      {L"64K", true, 64ull << 10},
      {L"3M", true, 3ull << 20},
      {L"2g", true, 2ull << 30},
      {L"18446744073709551615", true, UINT64_MAX},
      {L"16777215G", true, 16777215ull << 30},
      {L"0", false, 0},  // would stall every transfer
      {L"0K", false, 0},
      {L"", false, 0},
      {L"K", false, 0},
      {L"1.5M", false, 0},
      {L"10KB", false, 0},
      {L"10T", false, 0},
      {L" 10", false, 0},
      {L"-10", false, 0},
      {L"18446744073709551616", false, 0},  // one past 64 bits
      {L"17179869184G", false, 0},          // 2^34 GiB overflows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.text));
    std::uint64_t rate = 7;
    EXPECT_EQ(parse_byte_rate(c.text, rate), c.ok);
    EXPECT_EQ(rate, c.ok ? c.rate : 7u);  // untouched on failure
  }
}

TEST(ParseLaunchOptions, LastWaitPidWins) {
  EXPECT_EQ(parse_launch_options({L"--wait-pid=5", L"--wait-pid=x"}).wait_pid, 0u);
  EXPECT_EQ(parse_launch_options({L"--wait-pid=x", L"--wait-pid=5"}).wait_pid, 5u);
}

// The engine's choices come from the options; what the caller brings (here a
// test's thread count) stays.
TEST(EngineSettingsFromOptions, RepairAndTheRateOverWhatTheCallerBrings) {
  const struct {
    const char* name;
    Args args;
    bool repair;
    std::uint64_t max_rate;
  } cases[] = {
      {"neither", {}, false, 0},
      {"both", {L"--repair", L"--max-rate=64K"}, true, 64 * 1024},
      {"an unreadable rate is no limit", {L"--max-rate=fast"}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings base;
    base.repair = true;  // the options decide, whatever the caller had
    base.max_rate = 7;
    base.test_check_threads = 3;
    const EngineSettings got = engine_settings(parse_launch_options(c.args), base);
    EXPECT_EQ(got.repair, c.repair);
    EXPECT_EQ(got.max_rate, c.max_rate);
    EXPECT_EQ(got.test_check_threads, 3u);
  }
}

TEST(ArgumentsFromArgv, SkipsTheProgramAndConvertsUtf8) {
  const char* argv[] = {"/opt/zrk/ZRKLauncher", "--hidden", "caf\xc3\xa9", "bad\xff", "", nullptr};
  const std::vector<std::wstring> args = arguments_from_argv(5, argv);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], L"--hidden");
  EXPECT_EQ(args[1], L"caf\u00e9");
  EXPECT_EQ(args[2], L"bad\uFFFD");
  EXPECT_EQ(args[3], L"");
  EXPECT_TRUE(arguments_from_argv(1, argv).empty());
  EXPECT_TRUE(arguments_from_argv(0, nullptr).empty());
}

// Every option the help names is one the parser takes (with a sample value
// for "=<...>"), so the help cannot advertise a spelling that is ignored; and
// the help lists exactly the launcher's exit codes.
TEST(HelpText, NamesRecognisedOptionsAndEveryExitCode) {
  std::istringstream help(help_text());
  std::string line;
  std::set<int> codes;
  int options_named = 0;
  while (std::getline(help, line)) {
    if (line.rfind("  --", 0) == 0) {
      std::string option = line.substr(2, line.find(' ', 2) - 2);
      if (option == "--") continue;
      const std::size_t equals = option.find('=');
      if (equals != std::string::npos) option = option.substr(0, equals + 1) + "1";
      SCOPED_TRACE(option);
      const LaunchOptions parsed = parse_launch_options({from_utf8(option)});
      EXPECT_TRUE(parsed.unknown_options.empty());
      EXPECT_TRUE(parsed.pass_through_args.empty());
      ++options_named;
    } else if (std::smatch code; std::regex_search(line, code, std::regex("^ +([0-9]+)  [a-z]"))) {
      codes.insert(std::stoi(code[1].str()));
    }
  }
  EXPECT_EQ(options_named, 11);  // all but the internal --self-updated
  EXPECT_EQ(codes, (std::set<int>{0, 10, 11, 20, 21, 22, 30, 31, 40, 41, 42, 50, 60, 70, 99}));
}

// A player has the launcher, not the repository: the help names no document
// and tells what a script reads instead, in lines an 80-column terminal shows.
TEST(HelpText, IsSelfContainedAndFitsATerminal) {
  const std::string text = help_text();
  EXPECT_EQ(text.find("docs/"), std::string::npos);
  EXPECT_EQ(text.find(".md"), std::string::npos);
  for (const char* needed : {".zrk_patch/last_result.txt",
                             "code=", "launched=", "message=", ".zrk_patch/launcher.log"}) {
    EXPECT_NE(text.find(needed), std::string::npos) << needed;
  }
  EXPECT_NE(text.find(std::string("--test               same as --channel=") + build::kTestChannel +
                      "\n"),
            std::string::npos);
  EXPECT_NE(text.find(std::string("else \"") + build::kDefaultChannel + "\"."), std::string::npos);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(VersionText, NamesTheVersionProductServerAndKeyTrust) {
  const std::string text = version_text();
  EXPECT_EQ(text, std::string("ZRK Launcher ") + build::kVersion + "\nproduct: " + build::kProduct +
                      "\ndefault server: " + to_utf8(build::kDefaultServer) +
                      "\ntrusts test keys: " + (build::kTrustsTestKeys ? "yes" : "no") + "\n");
  // This tree's default build trusts the committed test keys.
  EXPECT_TRUE(build::kTrustsTestKeys);
}

}  // namespace
}  // namespace zrk
