#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/launch_options.h"
#include "support/text.h"

namespace zrk {
namespace {

using Args = std::vector<std::wstring>;

struct Expected {
  std::wstring channel;
  std::wstring base_url;
  bool unattended = false;
  bool hidden = false;
  bool no_launch = false;
  bool repair = false;
  bool self_updated = false;
  std::uint32_t wait_pid = 0;
  Args forwarded;
  Args pass_through;
};

void expect_options(const LaunchOptions& got, const Expected& want) {
  EXPECT_EQ(to_utf8(got.channel), to_utf8(want.channel));
  EXPECT_EQ(to_utf8(got.base_url), to_utf8(want.base_url));
  EXPECT_EQ(got.unattended, want.unattended);
  EXPECT_EQ(got.hidden, want.hidden);
  EXPECT_EQ(got.no_launch, want.no_launch);
  EXPECT_EQ(got.repair, want.repair);
  EXPECT_EQ(got.self_updated, want.self_updated);
  EXPECT_EQ(got.wait_pid, want.wait_pid);
  EXPECT_EQ(got.forwarded_options, want.forwarded);
  EXPECT_EQ(got.pass_through_args, want.pass_through);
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
         e.channel = L"beta";
         e.forwarded = {L"--channel=beta"};
         e.pass_through = {L"--channel=x"};
       })},
      {"the last of --test and --channel= wins (channel last)",
       {L"--test", L"--channel=live"},
       with([](Expected& e) {
         e.channel = L"live";
         e.forwarded = {L"--test", L"--channel=live"};
       })},
      {"the last of --test and --channel= wins (test last)",
       {L"--channel=live", L"--test"},
       with([](Expected& e) {
         e.channel = L"test";
         e.forwarded = {L"--channel=live", L"--test"};
       })},
      {"single dash, one character and empty arguments pass through",
       {L"-x", L"a", L"", L"-", L"plain"},
       with([](Expected& e) {
         e.pass_through = {L"-x", L"a", L"", L"-", L"plain"};
       })},
      {"unknown double-dash words are dropped, case matters",
       {L"--Test", L"--channel", L"--CHANNEL=x", L"--hidden=1", L"--frobnicate", L"--wait-pid"},
       {}},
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
         e.channel = L"a=b c";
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
         e.channel = L"\u00e9t\u00e9";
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

TEST(ParseLaunchOptions, LastWaitPidWins) {
  EXPECT_EQ(parse_launch_options({L"--wait-pid=5", L"--wait-pid=x"}).wait_pid, 0u);
  EXPECT_EQ(parse_launch_options({L"--wait-pid=x", L"--wait-pid=5"}).wait_pid, 5u);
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

}  // namespace
}  // namespace zrk
