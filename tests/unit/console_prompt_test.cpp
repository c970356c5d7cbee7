#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "ui/console_prompt.h"
#include "ui/ui.h"

namespace zrk {
namespace {

TEST(ConsolePrompt, ChoicesFollowTheButtonSet) {
  struct Case {
    Buttons buttons;
    const char* line;
  };
  const Case cases[] = {
      {Buttons::ok, "[O]K"},
      {Buttons::ok_cancel, "[O]K / [C]ancel"},
      {Buttons::abort_retry_ignore, "[A]bort / [R]etry / [I]gnore"},
      {Buttons::yes_no_cancel, "[Y]es / [N]o / [C]ancel"},
      {Buttons::yes_no, "[Y]es / [N]o"},
      {Buttons::retry_cancel, "[R]etry / [C]ancel"},
      {Buttons::cancel_try_continue, "[C]ancel / [T]ry again / C[o]ntinue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buttons " << static_cast<int>(c.buttons));
    EXPECT_EQ(choices_line(c.buttons), c.line);
  }
}

TEST(ConsolePrompt, ParsesKeysAndWordsOfTheOfferedChoicesOnly) {
  struct Case {
    Buttons buttons;
    const char* line;
    std::optional<Answer> answer;
  };
  const Case cases[] = {
      {Buttons::yes_no, "y", Answer::yes},
      {Buttons::yes_no, "Y", Answer::yes},
      {Buttons::yes_no, "  yes \r", Answer::yes},  // a terminal in raw-ish mode may leave the CR
      {Buttons::yes_no, "NO", Answer::no},
      {Buttons::yes_no, "c", std::nullopt},  // Cancel is not offered
      {Buttons::yes_no, "", std::nullopt},
      {Buttons::yes_no, "ye", std::nullopt},
      {Buttons::yes_no, "yes please", std::nullopt},
      {Buttons::retry_cancel, "r", Answer::retry},
      {Buttons::retry_cancel, "cancel", Answer::cancel},
      {Buttons::retry_cancel, "y", std::nullopt},
      {Buttons::ok_cancel, "o", Answer::ok},
      {Buttons::ok_cancel, "ok", Answer::ok},
      {Buttons::abort_retry_ignore, "i", Answer::ignore},
      {Buttons::abort_retry_ignore, "abort", Answer::abort},
      {Buttons::yes_no_cancel, "c", Answer::cancel},
      {Buttons::cancel_try_continue, "t", Answer::try_again},
      {Buttons::cancel_try_continue, "try again", Answer::try_again},
      {Buttons::cancel_try_continue, "o", Answer::continue_},
      {Buttons::cancel_try_continue, "continue", Answer::continue_},
      {Buttons::cancel_try_continue, "c", Answer::cancel},
      {Buttons::ok, "o", Answer::ok},
      {Buttons::ok, "n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "buttons " << static_cast<int>(c.buttons) << " line '" << c.line << "'");
    EXPECT_EQ(parse_answer(c.buttons, c.line), c.answer);
  }
}

TEST(ConsolePrompt, AsksUntilAChoiceIsNamed) {
  std::istringstream in("maybe\n\nn\ny\n");
  std::ostringstream out;
  EXPECT_EQ(
      ask_on_stream(L"Install ZRK\ninto this folder?", Buttons::yes_no, Icon::question, in, out),
      Answer::no);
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
    Buttons buttons;
    Answer answer;
  };
  const Case cases[] = {
      {"", Buttons::yes_no, Answer::cancel},  // even where Cancel is no choice: nobody can pick one
      {"what\n", Buttons::ok, Answer::cancel},
      {"r", Buttons::retry_cancel,
       Answer::retry},  // a last line without its line feed still counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(ask_on_stream(L"question", c.buttons, Icon::none, in, out), c.answer);
  }
}

TEST(ConsolePrompt, TagsErrorsAndWarnings) {
  struct Case {
    Buttons buttons;
    Icon icon;
    const char* start;
  };
  const Case cases[] = {{Buttons::ok, Icon::error, "\nError: text\n"},
                        {Buttons::retry_cancel, Icon::warning, "\nWarning: text\n"},
                        {Buttons::yes_no, Icon::question, "\ntext\n"},
                        {Buttons::ok, Icon::information, "\ntext\n"}};
  for (const Case& c : cases) {
    std::istringstream in("c\no\n");
    std::ostringstream out;
    ask_on_stream(L"text", c.buttons, c.icon, in, out);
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
    Buttons buttons;
    bool single;
    Answer on_ctrl_c;
  };
  const Case cases[] = {
      {Buttons::ok, true, Answer::ok},
      {Buttons::ok_cancel, true, Answer::cancel},
      {Buttons::abort_retry_ignore, true, Answer::abort},
      {Buttons::yes_no_cancel, true, Answer::cancel},
      {Buttons::yes_no, true, Answer::no},
      {Buttons::retry_cancel, true, Answer::cancel},
      {Buttons::cancel_try_continue, false, Answer::cancel},  // Cancel and Continue share their C
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buttons " << static_cast<int>(c.buttons));
    EXPECT_EQ(single_key_answers(c.buttons), c.single);
    EXPECT_EQ(interrupt_answer(c.buttons), c.on_ctrl_c);
  }
}

TEST(ConsolePrompt, AnswersFromKeys) {
  struct Case {
    const char* name;
    Buttons buttons;
    std::string typed;
    Answer answer;
    std::size_t keys_read;  // the answer stops reading: later keys stay for others
    const char* shown_after_question;
  };
  const Case cases[] = {
      {"one key, no Enter needed", Buttons::yes_no, "y\n", Answer::yes, 1, "Yes\n"},
      {"upper case counts", Buttons::retry_cancel, "C", Answer::cancel, 1, "Cancel\n"},
      {"Enter and spaces are ignored, a wrong key reminds", Buttons::yes_no, "\r \nxn", Answer::no,
       5, "\nPlease answer [Y]es / [N]o? No\n"},
      {"a key of a choice not offered reminds", Buttons::ok_cancel, "yo", Answer::ok, 2,
       "\nPlease answer [O]K / [C]ancel? OK\n"},
      {"Ctrl+C is Cancel", Buttons::retry_cancel, "\x03r", Answer::cancel, 1, "\n"},
      {"Ctrl+C is No without a Cancel", Buttons::yes_no, "\x03", Answer::no, 1, "\n"},
      {"end of input is Cancel", Buttons::yes_no, "", Answer::cancel, 0, "\n"},
      {"Ctrl+D is the end of input", Buttons::yes_no, "\x04y", Answer::cancel, 1, "\n"},
      {"shared first letters: a typed line", Buttons::cancel_try_continue, "co\x7fontinue\r",
       Answer::continue_, 11, "co\b \bontinue\n"},
      {"a line that names nothing asks again", Buttons::cancel_try_continue, "x\nt\n",
       Answer::try_again, 4, "x\nPlease answer [C]ancel / [T]ry again / C[o]ntinue? t\n"},
      {"Ctrl+C in a line", Buttons::cancel_try_continue, "tr\x03", Answer::cancel, 3, "tr\n"},
      {"Ctrl+D ends only an empty line", Buttons::cancel_try_continue, "c\x04\n", Answer::cancel, 3,
       "c\n"},
      {"Backspace on an empty line does nothing", Buttons::cancel_try_continue, "\x08o\n",
       Answer::continue_, 3, "o\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys keys(c.typed);
    std::ostringstream out;
    EXPECT_EQ(ask_with_keys(L"Go on?", c.buttons, Icon::none, std::ref(keys), out), c.answer);
    EXPECT_EQ(keys.at, c.keys_read);
    const std::string question = "\nGo on?\n" + choices_line(c.buttons) + "? ";
    EXPECT_EQ(out.str(), question + c.shown_after_question);
  }
}

}  // namespace
}  // namespace zrk
