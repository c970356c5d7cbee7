#include <gtest/gtest.h>

#include <sstream>

#include "ui/console_prompt.h"
#include "ui/ui.h"

namespace zrk {
namespace {

TEST(ConsolePrompt, ChoicesFollowTheButtonSet) {
  struct Case {
    std::uint32_t flags;
    const char* line;
  };
  const Case cases[] = {
      {kMbOk | kMbIconError, "[O]K"},
      {kMbOkCancel | kMbIconWarning, "[O]K / [C]ancel"},
      {kMbAbortRetryIgnore, "[A]bort / [R]etry / [I]gnore"},
      {kMbYesNoCancel, "[Y]es / [N]o / [C]ancel"},
      {kMbYesNo | kMbIconQuestion, "[Y]es / [N]o"},
      {kMbRetryCancel | kMbIconWarning, "[R]etry / [C]ancel"},
      {kMbCancelTryContinue, "[C]ancel / [T]ry again / C[o]ntinue"},
      {0x9, "[O]K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    EXPECT_EQ(choices_line(c.flags), c.line);
  }
}

TEST(ConsolePrompt, ParsesKeysAndWordsOfTheOfferedChoicesOnly) {
  struct Case {
    std::uint32_t flags;
    const char* line;
    std::int32_t id;
  };
  const Case cases[] = {
      {kMbYesNo, "y", kIdYes},
      {kMbYesNo, "Y", kIdYes},
      {kMbYesNo, "  yes \r", kIdYes},  // a terminal in raw-ish mode may leave the CR
      {kMbYesNo, "NO", kIdNo},
      {kMbYesNo, "c", 0},  // Cancel is not offered
      {kMbYesNo, "", 0},
      {kMbYesNo, "ye", 0},
      {kMbYesNo, "yes please", 0},
      {kMbRetryCancel, "r", kIdRetry},
      {kMbRetryCancel, "cancel", kIdCancel},
      {kMbRetryCancel, "y", 0},
      {kMbOkCancel, "o", kIdOk},
      {kMbOkCancel, "ok", kIdOk},
      {kMbAbortRetryIgnore, "i", kIdIgnore},
      {kMbAbortRetryIgnore, "abort", kIdAbort},
      {kMbYesNoCancel, "c", kIdCancel},
      {kMbCancelTryContinue, "t", kIdTryAgain},
      {kMbCancelTryContinue, "try again", kIdTryAgain},
      {kMbCancelTryContinue, "o", kIdContinue},
      {kMbCancelTryContinue, "continue", kIdContinue},
      {kMbCancelTryContinue, "c", kIdCancel},
      {kMbOk, "o", kIdOk},
      {kMbOk, "n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "flags 0x" << std::hex << c.flags << " line '" << c.line << "'");
    EXPECT_EQ(parse_answer(c.flags, c.line), c.id);
  }
}

TEST(ConsolePrompt, AsksUntilAChoiceIsNamed) {
  std::istringstream in("maybe\n\nn\ny\n");
  std::ostringstream out;
  EXPECT_EQ(ask_on_stream(L"Install ZRK\ninto this folder?", kMbYesNo | kMbIconQuestion, in, out),
            kIdNo);
  const std::string shown = out.str();
  EXPECT_NE(shown.find("Install ZRK\ninto this folder?\n[Y]es / [N]o? "), std::string::npos)
      << shown;
  // Two lines that named nothing, two reminders; the "y" after the answer is left unread.
  std::size_t reminders = 0;
  for (std::size_t at = shown.find("Please answer"); at != std::string::npos;
       at = shown.find("Please answer", at + 1)) {
    ++reminders;
  }
  EXPECT_EQ(reminders, 2u);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "y");
}

TEST(ConsolePrompt, EndOfInputIsCancel) {
  struct Case {
    const char* input;
    std::uint32_t flags;
    std::int32_t id;
  };
  const Case cases[] = {
      {"", kMbYesNo, kIdCancel},  // even where Cancel is no choice: nobody can pick one
      {"what\n", kMbOk, kIdCancel},
      {"r", kMbRetryCancel, kIdRetry},  // a last line without its line feed still counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(ask_on_stream(L"question", c.flags, in, out), c.id);
  }
}

TEST(ConsolePrompt, TagsErrorsAndWarnings) {
  struct Case {
    std::uint32_t flags;
    const char* start;
  };
  const Case cases[] = {{kMbOk | kMbIconError, "\nError: text\n"},
                        {kMbRetryCancel | kMbIconWarning, "\nWarning: text\n"},
                        {kMbYesNo | kMbIconQuestion, "\ntext\n"},
                        {kMbOk | kMbIconInformation, "\ntext\n"}};
  for (const Case& c : cases) {
    std::istringstream in("c\no\n");
    std::ostringstream out;
    ask_on_stream(L"text", c.flags, in, out);
    EXPECT_EQ(out.str().rfind(c.start, 0), 0u) << out.str();
  }
}

}  // namespace
}  // namespace zrk
