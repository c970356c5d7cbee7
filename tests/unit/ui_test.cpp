#include <gtest/gtest.h>

#include "fake_ui.h"
#include "ui/ui.h"

namespace zrk {
namespace {

TEST(UnattendedAnswer, FollowsTheButtonSet) {
  struct Case {
    Buttons buttons;
    Answer answer;
  };
  const Case cases[] = {
      {Buttons::ok, Answer::ok},
      {Buttons::ok_cancel, Answer::ok},  // start the installed release
      {Buttons::abort_retry_ignore, Answer::abort},
      {Buttons::yes_no_cancel, Answer::yes},
      {Buttons::yes_no, Answer::yes},           // first-install confirmation
      {Buttons::retry_cancel, Answer::cancel},  // disk space, game running
      {Buttons::cancel_try_continue, Answer::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buttons " << static_cast<int>(c.buttons));
    EXPECT_EQ(unattended_answer(c.buttons), c.answer);
  }
}

TEST(FakeUi, UnattendedAnswersWithoutUsingTheScript) {
  test::FakeUi ui(/*unattended=*/true);
  ui.push_answers({Answer::no});
  EXPECT_EQ(ui.ask(L"Install?", Buttons::yes_no, Icon::question), Answer::yes);
  EXPECT_EQ(ui.ask(L"Disk full", Buttons::retry_cancel, Icon::warning), Answer::cancel);
  EXPECT_EQ(ui.answers_left(), 1u);
  ASSERT_EQ(ui.asks().size(), 2u);
  EXPECT_EQ(ui.asks()[0].text, L"Install?");
  EXPECT_EQ(ui.unscripted_asks(), 0);
}

TEST(FakeUi, ScriptedAnswersInOrderThenCancel) {
  test::FakeUi ui;
  ui.push_answers({Answer::retry, Answer::no});
  EXPECT_EQ(ui.ask(L"a", Buttons::retry_cancel, Icon::none), Answer::retry);
  EXPECT_EQ(ui.ask(L"b", Buttons::yes_no, Icon::none), Answer::no);
  EXPECT_EQ(ui.ask(L"c", Buttons::ok, Icon::none), Answer::cancel);
  EXPECT_EQ(ui.unscripted_asks(), 1);
}

TEST(FakeUi, CancelOnlyWhileAllowedAndOnce) {
  test::FakeUi ui;
  EXPECT_FALSE(ui.request_cancel());
  EXPECT_FALSE(ui.cancel.load());
  ui.set_cancellable(true);
  EXPECT_TRUE(ui.request_cancel());
  EXPECT_FALSE(ui.request_cancel());
  ui.set_cancellable(false);
  EXPECT_TRUE(ui.cancel.load());  // forbidding again does not undo a request
  EXPECT_EQ(ui.cancellable_changes(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace zrk
