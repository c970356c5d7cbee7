// A scripted zrk::Ui for tests: records every status, question and
// cancellable change, answers questions from a queue, and honours unattended
// like the real implementations. Thread-safe, so download threads may use it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui.h"

namespace zrk::test {

struct RecordedStatus {
  std::wstring headline;
  std::wstring detail;
};

struct RecordedAsk {
  std::wstring text;
  Buttons buttons = Buttons::ok;
  Icon icon = Icon::none;
  Answer answer = Answer::cancel;  // what the fake returned

  // The buttons and the icon, for one expectation.
  std::pair<Buttons, Icon> style() const { return {buttons, icon}; }
};

class FakeUi : public Ui {
 public:
  explicit FakeUi(bool unattended = false) : unattended_(unattended) {}

  // Queues answers for the next questions, in order. A question that finds the
  // queue empty is answered Answer::cancel (as an undeliverable question is) and
  // counted in unscripted_asks(), so a test can tell it was not expected.
  void push_answers(std::initializer_list<Answer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(answers_.end(), answers);
  }

  // Called (outside the fake's lock) after each set_status / ask is recorded,
  // e.g. to set `cancel` when a given stage is reached.
  std::function<void(const RecordedStatus&)> on_status;
  std::function<void(const RecordedAsk&)> on_ask;

  void set_status(const std::wstring& headline, const std::wstring& detail) override {
    RecordedStatus status{headline, detail};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(status);
    }
    if (on_status) on_status(status);
  }

  Answer ask(const std::wstring& text, Buttons buttons, Icon icon) override {
    RecordedAsk asked{text, buttons, icon, Answer::cancel};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unattended_) {
        asked.answer = unattended_answer(buttons);
      } else if (!answers_.empty()) {
        asked.answer = answers_.front();
        answers_.pop_front();
      } else {
        ++unscripted_asks_;
      }
      asks_.push_back(asked);
    }
    if (on_ask) on_ask(asked);
    return asked.answer;
  }

  void set_cancellable(bool allowed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancellable_ = allowed;
    cancellable_changes_.push_back(allowed);
  }

  // What the window's Cancel button does: sets `cancel` only while allowed.
  // Returns whether the request took effect.
  bool request_cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancellable_) return false;
    return !cancel.exchange(true);
  }

  std::vector<RecordedStatus> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<RecordedAsk> asks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asks_;
  }
  std::vector<bool> cancellable_changes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancellable_changes_;
  }
  bool cancellable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancellable_;
  }
  int unscripted_asks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unscripted_asks_;
  }
  std::size_t answers_left() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
  }

 private:
  const bool unattended_;
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<RecordedStatus> statuses_;
  std::vector<RecordedAsk> asks_;
  std::vector<bool> cancellable_changes_;
  bool cancellable_ = false;
  int unscripted_asks_ = 0;
};

}  // namespace zrk::test
