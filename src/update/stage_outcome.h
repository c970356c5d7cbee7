// How a stage of the engine ended: done, or failed with the stage's one-line
// error. A full disk is a failure of its own, so that the run ends with its
// own exit code for it without reading the error text.
#pragma once

namespace zrk {

class [[nodiscard]] StageOutcome {
 public:
  enum Kind { done, failed, disk_full };

  // Implicit, so that a stage returns its kind as it is.
  constexpr StageOutcome(Kind kind) : kind_(kind) {}

  // True when done.
  constexpr explicit operator bool() const { return kind_ == done; }
  constexpr Kind kind() const { return kind_; }
  friend constexpr bool operator==(StageOutcome, StageOutcome) = default;

 private:
  Kind kind_;
};

}  // namespace zrk
