// The part of a zrk::Ui implementation that every implementation keeps the
// same way: the two status lines and the cancel-allowed flag under one mutex,
// and the cancel request that honours that flag. Any thread; no I/O.
#pragma once

#include <mutex>
#include <string>

#include "ui/ui.h"

namespace zrk {

class StatusTexts {
 public:
  struct Snapshot {
    std::wstring headline;
    std::wstring detail;
    bool cancel_allowed = false;
  };

  void set_status(const std::wstring& headline, const std::wstring& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    headline_ = headline;
    detail_ = detail;
  }

  void set_cancellable(bool allowed) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_allowed_ = allowed;
  }

  // A copy of the three values, taken under the mutex.
  Snapshot snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Snapshot{headline_, detail_, cancel_allowed_};
  }

  // The user asks to stop: sets ui.cancel when cancelling is allowed and no
  // request was made before. True when this call set it.
  bool request_cancel(Ui& ui) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancel_allowed_) return false;
    return !ui.cancel.exchange(true);
  }

 private:
  mutable std::mutex mutex_;
  std::wstring headline_;
  std::wstring detail_;
  bool cancel_allowed_ = false;
};

}  // namespace zrk
