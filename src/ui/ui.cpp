#include "ui/ui.h"

namespace zrk {

std::int32_t unattended_answer(std::uint32_t flags) {
  // Go on wherever going on needs no retry; give up where the only way on is Retry.
  switch (flags & kMbButtonMask) {
    case kMbOk:
    case kMbOkCancel:
      return kIdOk;
    case kMbAbortRetryIgnore:
      return kIdAbort;
    case kMbYesNoCancel:
    case kMbYesNo:
      return kIdYes;
    case kMbRetryCancel:
      return kIdCancel;
    default:
      return kIdOk;
  }
}

}  // namespace zrk
