// Questions on a text terminal: the buttons of a question shown as choices,
// and the user's typed line read back as the answer. Portable;
// the streams are the caller's (the terminal UI passes stdin and stderr).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace zrk {

struct PromptChoice {
  const char* label;  // "Yes", "Try again"
  char key;           // lower-case letter that picks it
  Answer answer;
};

// The choices of the button set, in message-box order.
std::vector<PromptChoice> prompt_choices(Buttons buttons);

// The choices line, e.g. "[Y]es / [N]o" (the key letter in brackets).
std::string choices_line(Buttons buttons);

// The answer of a typed line: its key letter or its whole label, ignoring
// case and surrounding white space. Nothing when it names none of the choices.
std::optional<Answer> parse_answer(Buttons buttons, const std::string& line);

// Whether one key press can answer: the labels of the choices start with
// distinct letters (all sets but Cancel / Try again / Continue).
bool single_key_answers(Buttons buttons);

// The answer Ctrl+C gives at a question: Cancel when offered, else No, else
// Abort; an OK alone is answered OK (it only acknowledges a report).
Answer interrupt_answer(Buttons buttons);

// Writes the question (text as UTF-8, "\n" kept, a tag for error and warning
// icons) and the choices to out, reads lines from in until one names a
// choice, and returns it. End of input or a read error: Answer::cancel.
// Blocks on in.
Answer ask_on_stream(const std::wstring& text, Buttons buttons, Icon icon, std::istream& in,
                     std::ostream& out);

// One key from a terminal without line editing or echo: a byte 0..255, or -1
// when the input has ended.
using KeyReader = std::function<int()>;

// The question as ask_on_stream writes it, answered key by key. With
// single_key_answers(buttons) the first key that names a choice answers (its
// label is echoed); other keys bring a reminder. Otherwise a line is typed,
// echoed and edited here (Backspace), and Enter answers as in parse_answer.
// Ctrl+C (byte 3) gives interrupt_answer(buttons); the end of input, or
// Ctrl+D on an empty line, Answer::cancel. Blocks on read_key.
Answer ask_with_keys(const std::wstring& text, Buttons buttons, Icon icon,
                     const KeyReader& read_key, std::ostream& out);

}  // namespace zrk
