// The window hands a question to MessageBoxW: the contract's buttons and icon
// become its style, and the id of the button pressed becomes the answer.
#include <gtest/gtest.h>
#include <windows.h>

#include "ui/message_box_win32.h"

namespace zrk {
namespace {

TEST(QuestionBox, StyleOfButtonsAndIcon) {
  struct Case {
    Buttons buttons;
    Icon icon;
    UINT style;
  };
  const Case cases[] = {
      {Buttons::ok, Icon::none, MB_OK},
      {Buttons::ok, Icon::error, MB_OK | MB_ICONERROR},
      {Buttons::ok, Icon::information, MB_OK | MB_ICONINFORMATION},
      {Buttons::ok_cancel, Icon::warning, MB_OKCANCEL | MB_ICONWARNING},
      {Buttons::abort_retry_ignore, Icon::none, MB_ABORTRETRYIGNORE},
      {Buttons::yes_no_cancel, Icon::question, MB_YESNOCANCEL | MB_ICONQUESTION},
      {Buttons::yes_no, Icon::error, MB_YESNO | MB_ICONERROR},
      {Buttons::retry_cancel, Icon::warning, MB_RETRYCANCEL | MB_ICONWARNING},
      {Buttons::cancel_try_continue, Icon::none, MB_CANCELTRYCONTINUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buttons " << static_cast<int>(c.buttons) << " icon "
                                    << static_cast<int>(c.icon));
    EXPECT_EQ(message_box_style(c.buttons, c.icon), c.style);
  }
}

TEST(QuestionBox, AnswerOfThePressedButton) {
  struct Case {
    int pressed;
    Answer answer;
  };
  const Case cases[] = {
      {IDOK, Answer::ok},       {IDCANCEL, Answer::cancel},      {IDABORT, Answer::abort},
      {IDRETRY, Answer::retry}, {IDIGNORE, Answer::ignore},      {IDYES, Answer::yes},
      {IDNO, Answer::no},       {IDTRYAGAIN, Answer::try_again}, {IDCONTINUE, Answer::continue_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressed);
    const std::optional<Answer> answer = message_box_answer(c.pressed);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
  }
  // No box shown, or an id no question offers: the caller keeps its preset.
  EXPECT_FALSE(message_box_answer(0).has_value());
  EXPECT_FALSE(message_box_answer(IDCLOSE).has_value());
}

}  // namespace
}  // namespace zrk
