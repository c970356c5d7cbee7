#include <gtest/gtest.h>

#include "fake_ui.h"
#include "ui/ui.h"

namespace zrk {
namespace {

TEST(UnattendedAnswer, FollowsTheButtonSet) {
  struct Case {
    std::uint32_t flags;
    std::int32_t answer;
  };
  const Case cases[] = {
      {kMbOk, kIdOk},
      {kMbOk | kMbIconError, kIdOk},
      {kMbOk | kMbIconInformation, kIdOk},
      {kMbOkCancel, kIdOk},
      {kMbOkCancel | kMbIconWarning, kIdOk},  // 0x31: start the installed release
      {kMbAbortRetryIgnore, kIdAbort},
      {kMbYesNoCancel, kIdYes},
      {kMbYesNo | kMbIconQuestion, kIdYes},  // 0x24: first-install confirmation
      {kMbRetryCancel, kIdCancel},
      {kMbRetryCancel | kMbIconWarning, kIdCancel},  // 0x35: disk space, game running
      {kMbCancelTryContinue, kIdOk},
      {0x7, kIdOk},
      {0xF, kIdOk},
      // Only the low four bits choose; higher flags (MB_SETFOREGROUND) do not.
      {0x10000 | kMbRetryCancel, kIdCancel},
      {0x10000 | kMbYesNo, kIdYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    EXPECT_EQ(unattended_answer(c.flags), c.answer);
  }
}

TEST(FakeUi, UnattendedAnswersWithoutUsingTheScript) {
  test::FakeUi ui(/*unattended=*/true);
  ui.push_answers({kIdNo});
  EXPECT_EQ(ui.ask(L"Install?", kMbYesNo | kMbIconQuestion), kIdYes);
  EXPECT_EQ(ui.ask(L"Disk full", kMbRetryCancel | kMbIconWarning), kIdCancel);
  EXPECT_EQ(ui.answers_left(), 1u);
  ASSERT_EQ(ui.asks().size(), 2u);
  EXPECT_EQ(ui.asks()[0].text, L"Install?");
  EXPECT_EQ(ui.unscripted_asks(), 0);
}

TEST(FakeUi, ScriptedAnswersInOrderThenCancel) {
  test::FakeUi ui;
  ui.push_answers({kIdRetry, kIdNo});
  EXPECT_EQ(ui.ask(L"a", kMbRetryCancel), kIdRetry);
  EXPECT_EQ(ui.ask(L"b", kMbYesNo), kIdNo);
  EXPECT_EQ(ui.ask(L"c", kMbOk), kIdCancel);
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
