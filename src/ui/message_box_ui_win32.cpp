#include "ui/message_box_ui_win32.h"

#include <windows.h>

namespace zrk {

static_assert(kMbOk == MB_OK && kMbOkCancel == MB_OKCANCEL &&
              kMbAbortRetryIgnore == MB_ABORTRETRYIGNORE && kMbYesNoCancel == MB_YESNOCANCEL &&
              kMbYesNo == MB_YESNO && kMbRetryCancel == MB_RETRYCANCEL &&
              kMbCancelTryContinue == MB_CANCELTRYCONTINUE);
static_assert(kMbIconError == MB_ICONERROR && kMbIconQuestion == MB_ICONQUESTION &&
              kMbIconWarning == MB_ICONWARNING && kMbIconInformation == MB_ICONINFORMATION);
static_assert(kIdOk == IDOK && kIdCancel == IDCANCEL && kIdAbort == IDABORT &&
              kIdRetry == IDRETRY && kIdIgnore == IDIGNORE && kIdYes == IDYES && kIdNo == IDNO &&
              kIdTryAgain == IDTRYAGAIN && kIdContinue == IDCONTINUE);

MessageBoxUi::MessageBoxUi(const LaunchOptions& options) : unattended_(options.unattended) {}

void MessageBoxUi::set_status(const std::wstring& headline, const std::wstring& detail) {
  texts_.set_status(headline, detail);
}

std::int32_t MessageBoxUi::ask(const std::wstring& text, std::uint32_t flags) {
  if (unattended_) return unattended_answer(flags);
  // No window to own the box, so it must come to the front by itself; the
  // same holds with --hidden, which hides the window, not the questions.
  const int answer = MessageBoxW(nullptr, text.c_str(), kUiTitle, flags | MB_SETFOREGROUND);
  return answer == 0 ? kIdCancel : answer;
}

void MessageBoxUi::set_cancellable(bool allowed) { texts_.set_cancellable(allowed); }

}  // namespace zrk
