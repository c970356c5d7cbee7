#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>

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

// Keys from a string, then the end of input; counts what was read.
struct Keys {
  explicit Keys(std::string text) : typed(std::move(text)) {}
  int operator()() {
    if (at >= typed.size()) return -1;
    return static_cast<unsigned char>(typed[at++]);
  }
  std::string typed;
  std::size_t at = 0;
};

TEST(ConsolePrompt, OneKeyAnswersWhereTheFirstLettersDiffer) {
  struct Case {
    std::uint32_t flags;
    bool single;
    std::int32_t on_ctrl_c;
  };
  const Case cases[] = {
      {kMbOk, true, kIdOk},
      {kMbOkCancel, true, kIdCancel},
      {kMbAbortRetryIgnore, true, kIdAbort},
      {kMbYesNoCancel, true, kIdCancel},
      {kMbYesNo, true, kIdNo},
      {kMbRetryCancel, true, kIdCancel},
      {kMbCancelTryContinue, false, kIdCancel},  // Cancel and Continue share their C
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    EXPECT_EQ(single_key_answers(c.flags), c.single);
    EXPECT_EQ(interrupt_answer(c.flags), c.on_ctrl_c);
  }
}

TEST(ConsolePrompt, AnswersFromKeys) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::string typed;
    std::int32_t id;
    std::size_t keys_read;  // the answer stops reading: later keys stay for others
    const char* shown_after_question;
  };
  const Case cases[] = {
      {"one key, no Enter needed", kMbYesNo, "y\n", kIdYes, 1, "Yes\n"},
      {"upper case counts", kMbRetryCancel, "C", kIdCancel, 1, "Cancel\n"},
      {"Enter and spaces are ignored, a wrong key reminds", kMbYesNo, "\r \nxn", kIdNo, 5,
       "\nPlease answer [Y]es / [N]o? No\n"},
      {"a key of a choice not offered reminds", kMbOkCancel, "yo", kIdOk, 2,
       "\nPlease answer [O]K / [C]ancel? OK\n"},
      {"Ctrl+C is Cancel", kMbRetryCancel, "\x03r", kIdCancel, 1, "\n"},
      {"Ctrl+C is No without a Cancel", kMbYesNo, "\x03", kIdNo, 1, "\n"},
      {"end of input is Cancel", kMbYesNo, "", kIdCancel, 0, "\n"},
      {"Ctrl+D is the end of input", kMbYesNo, "\x04y", kIdCancel, 1, "\n"},
      {"shared first letters: a typed line", kMbCancelTryContinue, "co\x7fontinue\r", kIdContinue,
       11, "co\b \bontinue\n"},
      {"a line that names nothing asks again", kMbCancelTryContinue, "x\nt\n", kIdTryAgain, 4,
       "x\nPlease answer [C]ancel / [T]ry again / C[o]ntinue? t\n"},
      {"Ctrl+C in a line", kMbCancelTryContinue, "tr\x03", kIdCancel, 3, "tr\n"},
      {"Ctrl+D ends only an empty line", kMbCancelTryContinue, "c\x04\n", kIdCancel, 3, "c\n"},
      {"Backspace on an empty line does nothing", kMbCancelTryContinue, "\x08o\n", kIdContinue, 3,
       "o\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys keys(c.typed);
    std::ostringstream out;
    EXPECT_EQ(ask_with_keys(L"Go on?", c.flags, std::ref(keys), out), c.id);
    EXPECT_EQ(keys.at, c.keys_read);
    const std::string question = "\nGo on?\n" + choices_line(c.flags) + "? ";
    EXPECT_EQ(out.str(), question + c.shown_after_question);
  }
}

}  // namespace
}  // namespace zrk
