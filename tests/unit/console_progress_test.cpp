#include <gtest/gtest.h>

#include "ui/console_progress.h"
#include "ui/ui.h"

namespace zrk {
namespace {

ConsoleFrame frame(const wchar_t* headline, std::uint32_t phase, std::uint64_t done,
                   std::uint64_t total, std::uint32_t now, const wchar_t* detail = L"",
                   bool cancelling = false) {
  ConsoleFrame f;
  f.cancelling = cancelling;
  f.headline = headline;
  f.detail = detail;
  f.phase = phase;
  f.done = done;
  f.total = total;
  f.now = now;
  return f;
}

TEST(ConsoleProgressPlain, WritesALineOnChangesAndPacesCountedPhases) {
  ConsoleProgress progress(/*terminal=*/false);
  struct Step {
    ConsoleFrame frame;
    const char* written;
  };
  const Step steps[] = {
      {frame(L"", ProgressPhase::None, 0, 0, 0), ""},  // nothing to say yet
      {frame(L"Contacting server", ProgressPhase::None, 0, 0, 100, L"example.test"),
       "Contacting server  example.test\n"},
      {frame(L"Contacting server", ProgressPhase::None, 0, 0, 9000, L"example.test"), ""},
      {frame(L"Installing update", ProgressPhase::Installing, 1, 4, 9200),
       " 25%  Installing update  File 1 of 4\n"},
      {frame(L"Installing update", ProgressPhase::Installing, 2, 4, 9400), ""},
      {frame(L"Installing update", ProgressPhase::Installing, 3, 4, 14199), ""},
      {frame(L"Installing update", ProgressPhase::Installing, 3, 4, 14200),
       " 75%  Installing update  File 3 of 4\n"},
      {frame(L"Installing update", ProgressPhase::Installing, 3, 4, 14400, L"", true),
       " 75%  Installing update  (cancelling...)  File 3 of 4\n"},
      {frame(L"Installing update", ProgressPhase::Installing, 9, 4, 14600, L"", true), ""},
      // done beyond total is shown as complete
      {frame(L"Installing update", ProgressPhase::Installing, 9, 4, 19400, L"", true),
       "100%  Installing update  (cancelling...)  File 4 of 4\n"},
      {frame(L"Done", ProgressPhase::None, 0, 0, 19600, L"Starting ZRK", true),
       "Done  (cancelling...)  Starting ZRK\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "at " << step.frame.now);
    EXPECT_EQ(progress.refresh(step.frame, 80), step.written);
  }
  EXPECT_EQ(progress.end_line(), "");  // plain lines always end themselves
}

TEST(ConsoleProgressTerminal, RedrawsOneLineInPlace) {
  ConsoleProgress progress(/*terminal=*/true);
  const ConsoleFrame first = frame(L"Installing update", ProgressPhase::Installing, 1, 4, 0);
  EXPECT_EQ(progress.refresh(first, 100),
            "[#####               ]  25%  Installing update  File 1 of 4\x1b[K");
  EXPECT_EQ(progress.refresh(first, 100), "");  // unchanged: nothing written
  EXPECT_EQ(
      progress.refresh(frame(L"Installing update", ProgressPhase::Installing, 4, 4, 200), 100),
      "\r[####################] 100%  Installing update  File 4 of 4\x1b[K");
  EXPECT_EQ(progress.end_line(), "\n");
  EXPECT_EQ(progress.end_line(), "");
  // After the line was ended, the next one starts on the fresh line.
  const std::string next =
      progress.refresh(frame(L"Starting ZRK", ProgressPhase::None, 0, 0, 400), 100);
  ASSERT_FALSE(next.empty());
  EXPECT_NE(next[0], '\r');
}

TEST(ConsoleProgressTerminal, NeverWiderThanTheTerminal) {
  ConsoleProgress progress(/*terminal=*/true);
  const std::wstring long_headline(300, L'x');
  for (std::size_t width : {std::size_t{10}, std::size_t{40}, std::size_t{80}}) {
    SCOPED_TRACE(width);
    ConsoleFrame f = frame(long_headline.c_str(), ProgressPhase::Installing, width, 1000, 0);
    std::string out = progress.refresh(f, width);
    if (!out.empty() && out[0] == '\r') out.erase(0, 1);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(out.size() - 3), "\x1b[K");
    EXPECT_EQ(out.size() - 3, width - 1);
  }
}

TEST(ConsoleProgressTerminal, MarqueeMovesWithoutAPercentage) {
  ConsoleProgress progress(/*terminal=*/true);
  std::string previous;
  for (std::uint32_t now = 0; now < 1000; now += 200) {
    const std::string out =
        progress.refresh(frame(L"Contacting server", ProgressPhase::None, 0, 0, now), 80);
    EXPECT_NE(out, previous);  // the block moves on every refresh
    EXPECT_EQ(out.find('%'), std::string::npos);
    EXPECT_NE(out.find("Contacting server"), std::string::npos);
    previous = out;
  }
}

// During a download the speed and the time left stay on the line: the other
// parts give way first, in a fixed order, down to an 80-column terminal and
// below.
TEST(ConsoleProgressTerminal, NarrowLinesKeepTheSpeedAndTimeLeft) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t width;
    const wchar_t* headline;
    bool cancelling;
    const char* line;
  };
  const Case cases[] = {
      {"wide: as the window shows it", 120, L"Downloading ZRK 1.4.2...", false,
       "[#####               ]  25%  Downloading ZRK 1.4.2...  512.0 MB of 2.00 GB   -   4.0 MB/s"
       "   -   about 6 min left"},
      {"tighter separators", 106, L"Downloading ZRK 1.4.2...", false,
       "[#####               ]  25%  Downloading ZRK 1.4.2...  512.0 MB of 2.00 GB - 4.0 MB/s - "
       "about 6 min left"},
      {"then a shorter bar", 96, L"Downloading ZRK 1.4.2...", false,
       "[##        ]  25%  Downloading ZRK 1.4.2...  512.0 MB of 2.00 GB - 4.0 MB/s - about 6 min "
       "left"},
      {"80 columns: no total, a shortened headline", 80, L"Downloading ZRK 1.4.2...", false,
       "[##        ]  25%  Downloading ZRK 1...  512.0 MB - 4.0 MB/s - about 6 min left"},
      {"a short headline stays whole", 80, L"Downloading", false,
       "[##        ]  25%  Downloading  512.0 MB - 4.0 MB/s - about 6 min left"},
      {"the cancel notice outranks the headline", 80, L"Downloading ZRK 1.4.2...", true,
       "[##        ]  25%  (cancelling...)  512.0 MB - 4.0 MB/s - about 6 min left"},
      {"very narrow: the end is cut", 40, L"Downloading ZRK 1.4.2...", false,
       "[##        ]  25%  512.0 MB - 4.0 MB/s "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProgress progress(/*terminal=*/true);
    // 24 MiB in six seconds: 4 MiB/s, with 1.5 GiB to go about 6 minutes.
    progress.refresh(frame(c.headline, ProgressPhase::Downloading, 488 * kMiB, 2048 * kMiB, 0, L"",
                           c.cancelling),
                     c.width);
    std::string out = progress.refresh(frame(c.headline, ProgressPhase::Downloading, 512 * kMiB,
                                             2048 * kMiB, 6000, L"", c.cancelling),
                                       c.width);
    ASSERT_EQ(out.rfind("\r", 0), 0u);
    out = out.substr(1, out.size() - 4);  // without "\r" and "\x1b[K"
    EXPECT_EQ(out, c.line);
    EXPECT_LE(out.size(), c.width - 1);
  }
}

// A question wipes the progress line; what stood there before it is not drawn
// again until the status moves on, in its texts or its amounts.
TEST(ConsoleProgressTerminal, AQuestionWipesTheLineAndItsStaleStatusStaysAway) {
  ConsoleProgress progress(/*terminal=*/true);
  const ConsoleFrame connecting = frame(L"Connecting", ProgressPhase::None, 0, 0, 0);
  ASSERT_FALSE(progress.refresh(connecting, 80).empty());
  EXPECT_EQ(progress.pause(frame(L"Connecting", ProgressPhase::None, 0, 0, 100)), "\r\x1b[K");
  // After the answer: the same status, only later, draws nothing.
  EXPECT_EQ(progress.refresh(frame(L"Connecting", ProgressPhase::None, 0, 0, 5000), 80), "");
  EXPECT_EQ(progress.refresh(frame(L"Connecting", ProgressPhase::None, 0, 0, 5200), 80), "");
  // A new status is drawn, on the question's fresh line.
  const std::string next =
      progress.refresh(frame(L"Downloading", ProgressPhase::Downloading, 0, 100, 5400), 80);
  ASSERT_FALSE(next.empty());
  EXPECT_NE(next[0], '\r');
  EXPECT_NE(next.find("Downloading"), std::string::npos);

  // Within a counted phase, amounts that move count as news too.
  const ConsoleFrame at_ten = frame(L"Installing", ProgressPhase::Installing, 1, 10, 6000);
  ASSERT_FALSE(progress.refresh(at_ten, 80).empty());
  EXPECT_EQ(progress.pause(at_ten), "\r\x1b[K");
  EXPECT_EQ(progress.refresh(frame(L"Installing", ProgressPhase::Installing, 1, 10, 9000), 80), "");
  EXPECT_NE(progress.refresh(frame(L"Installing", ProgressPhase::Installing, 2, 10, 9200), 80), "");
  // The line just drawn is wiped; a second question right after has nothing
  // to wipe.
  EXPECT_EQ(progress.pause(frame(L"Installing", ProgressPhase::Installing, 2, 10, 9400)),
            "\r\x1b[K");
  EXPECT_EQ(progress.pause(frame(L"Installing", ProgressPhase::Installing, 2, 10, 9400)), "");
}

TEST(ConsoleProgressTerminal, TheFinalLineReplacesTheBarAndEndsTheLine) {
  struct Case {
    const char* name;
    bool drawn_before;
    const wchar_t* headline;
    const char* written;
  };
  const Case cases[] = {
      {"over a bar", true, L"Updated to version 1.3.", "\r\x1b[KUpdated to version 1.3.\n"},
      {"on a fresh line", false, L"Cancelled.", "Cancelled.\n"},
      {"nothing to say over a bar", true, L"", "\r\x1b[K"},
      {"nothing to say, nothing shown", false, L"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProgress progress(/*terminal=*/true);
    if (c.drawn_before) {
      ASSERT_FALSE(
          progress.refresh(frame(L"Installing", ProgressPhase::Installing, 1, 4, 0), 80).empty());
    }
    EXPECT_EQ(progress.final_line(frame(c.headline, ProgressPhase::None, 0, 0, 200)), c.written);
    EXPECT_EQ(progress.end_line(), "");  // the line is ended already
  }
}

TEST(ConsoleProgressPlain, TheFinalLineIsWrittenOnce) {
  ConsoleProgress progress(/*terminal=*/false);
  EXPECT_EQ(progress.refresh(frame(L"Installing", ProgressPhase::None, 0, 0, 0), 80),
            "Installing\n");
  EXPECT_EQ(progress.final_line(frame(L"Cancelled.", ProgressPhase::None, 0, 0, 100)),
            "Cancelled.\n");
  // Already the last line written: not repeated.
  ConsoleProgress again(/*terminal=*/false);
  EXPECT_EQ(again.refresh(frame(L"Cancelled.", ProgressPhase::None, 0, 0, 0), 80), "Cancelled.\n");
  EXPECT_EQ(again.final_line(frame(L"Cancelled.", ProgressPhase::None, 0, 0, 100)), "");
}

// A delta's line: the fetch's amounts, speed and time left, with the reused
// bytes beside them; the reused part is the first to go when it is narrow.
TEST(ConsoleProgressTerminal, DeltaLineShowsTheFetchAndDropsTheReusedPartFirst) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::size_t width;
    const char* line;
  };
  const Case cases[] = {
      {160,
       "[##########          ]  50%  Updating  2.0 MB of 4.0 MB   -   1.0 MB/s   -   about 2 s "
       "left   -   900.0 MB reused"},
      {80, "[#####     ]  50%  Updating  2.0 MB of 4.0 MB - 1.0 MB/s - about 2 s left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ConsoleProgress progress(/*terminal=*/true);
    ConsoleFrame first = frame(L"Updating", ProgressPhase::Downloading, 0, 4 * kMiB, 0);
    first.seeded = 100 * kMiB;
    progress.refresh(first, c.width);
    ConsoleFrame second = frame(L"Updating", ProgressPhase::Downloading, 2 * kMiB, 4 * kMiB, 2000);
    second.seeded = 900 * kMiB;
    std::string out = progress.refresh(second, c.width);
    out = out.substr(1, out.size() - 4);  // without "\r" and "\x1b[K"
    EXPECT_EQ(out, c.line);
  }
}

}  // namespace
}  // namespace zrk
