#include "ui/message_box_win32.h"

namespace zrk {

namespace {

UINT button_style(Buttons buttons) {
  switch (buttons) {
    case Buttons::ok:
      break;
    case Buttons::ok_cancel:
      return MB_OKCANCEL;
    case Buttons::abort_retry_ignore:
      return MB_ABORTRETRYIGNORE;
    case Buttons::yes_no_cancel:
      return MB_YESNOCANCEL;
    case Buttons::yes_no:
      return MB_YESNO;
    case Buttons::retry_cancel:
      return MB_RETRYCANCEL;
    case Buttons::cancel_try_continue:
      return MB_CANCELTRYCONTINUE;
  }
  return MB_OK;
}

UINT icon_style(Icon icon) {
  switch (icon) {
    case Icon::none:
      break;
    case Icon::error:
      return MB_ICONERROR;
    case Icon::question:
      return MB_ICONQUESTION;
    case Icon::warning:
      return MB_ICONWARNING;
    case Icon::information:
      return MB_ICONINFORMATION;
  }
  return 0;
}

}  // namespace

UINT message_box_style(Buttons buttons, Icon icon) {
  return button_style(buttons) | icon_style(icon);
}

std::optional<Answer> message_box_answer(int pressed) {
  switch (pressed) {
    case IDOK:
      return Answer::ok;
    case IDCANCEL:
      return Answer::cancel;
    case IDABORT:
      return Answer::abort;
    case IDRETRY:
      return Answer::retry;
    case IDIGNORE:
      return Answer::ignore;
    case IDYES:
      return Answer::yes;
    case IDNO:
      return Answer::no;
    case IDTRYAGAIN:
      return Answer::try_again;
    case IDCONTINUE:
      return Answer::continue_;
    default:
      return std::nullopt;
  }
}

}  // namespace zrk
