// Questions on a text terminal: the button set of the message-box flags shown
// as choices, and the user's typed line read back as a button id. Portable;
// the streams are the caller's (the terminal UI passes stdin and stderr).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace zrk {

struct PromptChoice {
  const char* label;  // "Yes", "Try again"
  char key;           // lower-case letter that picks it
  std::int32_t id;    // kIdYes, ...
};

// The choices of the button set (flags & 0xF), in message-box order. Unknown
// sets offer OK alone.
std::vector<PromptChoice> prompt_choices(std::uint32_t flags);

// The choices line, e.g. "[Y]es / [N]o" (the key letter in brackets).
std::string choices_line(std::uint32_t flags);

// The button id for a typed line: its key letter or its whole label, ignoring
// case and surrounding white space. 0 when it names none of the choices.
std::int32_t parse_answer(std::uint32_t flags, const std::string& line);

// Whether one key press can answer: the labels of the choices start with
// distinct letters (all sets but Cancel / Try again / Continue).
bool single_key_answers(std::uint32_t flags);

// The answer Ctrl+C gives at a question: Cancel when offered, else No, else
// Abort; an OK alone is answered OK (it only acknowledges a report).
std::int32_t interrupt_answer(std::uint32_t flags);

// Writes the question (text as UTF-8, "\n" kept, a tag for error and warning
// icons) and the choices to out, reads lines from in until one names a
// choice, and returns its id. End of input or a read error: kIdCancel.
// Blocks on in.
std::int32_t ask_on_stream(const std::wstring& text, std::uint32_t flags, std::istream& in,
                           std::ostream& out);

// One key from a terminal without line editing or echo: a byte 0..255, or -1
// when the input has ended.
using KeyReader = std::function<int()>;

// The question as ask_on_stream writes it, answered key by key. With
// single_key_answers(flags) the first key that names a choice answers (its
// label is echoed); other keys bring a reminder. Otherwise a line is typed,
// echoed and edited here (Backspace), and Enter answers as in parse_answer.
// Ctrl+C (byte 3) gives interrupt_answer(flags); the end of input, or Ctrl+D
// on an empty line, kIdCancel. Blocks on read_key.
std::int32_t ask_with_keys(const std::wstring& text, std::uint32_t flags, const KeyReader& read_key,
                           std::ostream& out);

}  // namespace zrk
