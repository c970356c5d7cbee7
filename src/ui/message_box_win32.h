// The question contract in MessageBoxW's terms: the style for a question's
// buttons and icon, and the answer for the id of the button pressed.
#pragma once

#include <windows.h>

#include <optional>

#include "ui/ui.h"

namespace zrk {

UINT message_box_style(Buttons buttons, Icon icon);

// Nothing for 0 (no box could be shown) and for an id no question offers.
std::optional<Answer> message_box_answer(int pressed);

}  // namespace zrk
