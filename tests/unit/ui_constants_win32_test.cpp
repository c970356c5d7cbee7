// The Ui contract spells the message-box flags and answers as its own
// constants so that portable code and the terminal UI can use them; they must
// stay the Win32 values, which the window hands to MessageBoxW unchanged.
#include <windows.h>

#include "ui/ui.h"

namespace zrk {

static_assert(kMbOk == MB_OK && kMbOkCancel == MB_OKCANCEL &&
              kMbAbortRetryIgnore == MB_ABORTRETRYIGNORE && kMbYesNoCancel == MB_YESNOCANCEL &&
              kMbYesNo == MB_YESNO && kMbRetryCancel == MB_RETRYCANCEL &&
              kMbCancelTryContinue == MB_CANCELTRYCONTINUE && kMbButtonMask == MB_TYPEMASK);
static_assert(kMbIconError == MB_ICONERROR && kMbIconQuestion == MB_ICONQUESTION &&
              kMbIconWarning == MB_ICONWARNING && kMbIconInformation == MB_ICONINFORMATION &&
              kMbIconMask == MB_ICONMASK);
static_assert(kIdOk == IDOK && kIdCancel == IDCANCEL && kIdAbort == IDABORT &&
              kIdRetry == IDRETRY && kIdIgnore == IDIGNORE && kIdYes == IDYES && kIdNo == IDNO &&
              kIdTryAgain == IDTRYAGAIN && kIdContinue == IDCONTINUE);

}  // namespace zrk
