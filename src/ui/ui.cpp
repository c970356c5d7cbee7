#include "ui/ui.h"

namespace zrk {

Answer unattended_answer(Buttons buttons) {
  // Go on wherever going on needs no retry; give up where the only way on is Retry.
  switch (buttons) {
    case Buttons::ok:
    case Buttons::ok_cancel:
      return Answer::ok;
    case Buttons::abort_retry_ignore:
      return Answer::abort;
    case Buttons::yes_no_cancel:
    case Buttons::yes_no:
      return Answer::yes;
    case Buttons::retry_cancel:
      return Answer::cancel;
    case Buttons::cancel_try_continue:
      break;
  }
  return Answer::ok;
}

}  // namespace zrk
