#include "ui/console_prompt.h"

#include <cctype>

#include "support/text.h"
#include "ui/ui.h"

namespace zrk {

namespace {

std::string lower_trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out = text.substr(begin, end - begin);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The label with its key letter in brackets: "[Y]es", "C[o]ntinue".
std::string marked_label(const PromptChoice& choice) {
  std::string label = choice.label;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(label[i])) == choice.key) {
      return label.substr(0, i) + "[" + label[i] + "]" + label.substr(i + 1);
    }
  }
  return label + " [" + choice.key + "]";
}

}  // namespace

std::vector<PromptChoice> prompt_choices(Buttons buttons) {
  const PromptChoice ok{"OK", 'o', Answer::ok};
  const PromptChoice cancel{"Cancel", 'c', Answer::cancel};
  const PromptChoice yes{"Yes", 'y', Answer::yes};
  const PromptChoice no{"No", 'n', Answer::no};
  const PromptChoice retry{"Retry", 'r', Answer::retry};
  switch (buttons) {
    case Buttons::ok:
      break;
    case Buttons::ok_cancel:
      return {ok, cancel};
    case Buttons::abort_retry_ignore:
      return {{"Abort", 'a', Answer::abort}, retry, {"Ignore", 'i', Answer::ignore}};
    case Buttons::yes_no_cancel:
      return {yes, no, cancel};
    case Buttons::yes_no:
      return {yes, no};
    case Buttons::retry_cancel:
      return {retry, cancel};
    case Buttons::cancel_try_continue:
      return {cancel, {"Try again", 't', Answer::try_again}, {"Continue", 'o', Answer::continue_}};
  }
  return {ok};
}

std::string choices_line(Buttons buttons) {
  std::string line;
  for (const PromptChoice& choice : prompt_choices(buttons)) {
    if (!line.empty()) line += " / ";
    line += marked_label(choice);
  }
  return line;
}

std::optional<Answer> parse_answer(Buttons buttons, const std::string& line) {
  const std::string typed = lower_trimmed(line);
  if (typed.empty()) return std::nullopt;
  for (const PromptChoice& choice : prompt_choices(buttons)) {
    if ((typed.size() == 1 && typed[0] == choice.key) || typed == lower_trimmed(choice.label)) {
      return choice.answer;
    }
  }
  return std::nullopt;
}

namespace {

constexpr int kCtrlC = 3;
constexpr int kCtrlD = 4;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;

void write_question(const std::wstring& text, Buttons buttons, Icon icon, std::ostream& out) {
  std::string tag;
  if (icon == Icon::error) tag = "Error: ";
  if (icon == Icon::warning) tag = "Warning: ";
  out << "\n" << tag << to_utf8(text) << "\n" << choices_line(buttons) << "? " << std::flush;
}

void remind(Buttons buttons, std::ostream& out) {
  out << "Please answer " << choices_line(buttons) << "? " << std::flush;
}

char lower(int key) { return static_cast<char>(std::tolower(key)); }

Answer answer_by_key(Buttons buttons, const KeyReader& read_key, std::ostream& out) {
  for (;;) {
    const int key = read_key();
    if (key < 0 || key == kCtrlD) break;
    if (key == kCtrlC) {
      out << "\n" << std::flush;
      return interrupt_answer(buttons);
    }
    // White space and control keys (a habitual Enter) neither answer nor nag.
    if (key > 0x7f || !std::isgraph(key)) continue;
    for (const PromptChoice& choice : prompt_choices(buttons)) {
      if (lower(choice.label[0]) == lower(key)) {
        out << choice.label << "\n" << std::flush;
        return choice.answer;
      }
    }
    out << "\n";
    remind(buttons, out);
  }
  out << "\n" << std::flush;
  return Answer::cancel;
}

Answer answer_by_line(Buttons buttons, const KeyReader& read_key, std::ostream& out) {
  std::string line;
  for (;;) {
    const int key = read_key();
    if (key < 0 || (key == kCtrlD && line.empty())) break;
    if (key == kCtrlC) {
      out << "\n" << std::flush;
      return interrupt_answer(buttons);
    }
    if (key == '\r' || key == '\n') {
      out << "\n";
      if (const std::optional<Answer> answer = parse_answer(buttons, line)) {
        out << std::flush;
        return *answer;
      }
      line.clear();
      remind(buttons, out);
    } else if (key == kBackspace || key == kDelete) {
      if (!line.empty()) {
        line.pop_back();
        out << "\b \b" << std::flush;
      }
    } else if (key >= 0x20 && key < 0x7f) {
      line += static_cast<char>(key);
      out << static_cast<char>(key) << std::flush;
    }
  }
  out << "\n" << std::flush;
  return Answer::cancel;
}

}  // namespace

bool single_key_answers(Buttons buttons) {
  std::string firsts;
  for (const PromptChoice& choice : prompt_choices(buttons)) {
    const char first = lower(choice.label[0]);
    if (firsts.find(first) != std::string::npos) return false;
    firsts += first;
  }
  return true;
}

Answer interrupt_answer(Buttons buttons) {
  const std::vector<PromptChoice> choices = prompt_choices(buttons);
  for (const Answer preferred : {Answer::cancel, Answer::no, Answer::abort}) {
    for (const PromptChoice& choice : choices) {
      if (choice.answer == preferred) return preferred;
    }
  }
  return choices.front().answer;
}

Answer ask_on_stream(const std::wstring& text, Buttons buttons, Icon icon, std::istream& in,
                     std::ostream& out) {
  write_question(text, buttons, icon, out);
  std::string line;
  while (std::getline(in, line)) {
    if (const std::optional<Answer> answer = parse_answer(buttons, line)) return *answer;
    remind(buttons, out);
  }
  // No more input (end of file, a closed terminal): nobody can answer.
  out << "\n" << std::flush;
  return Answer::cancel;
}

Answer ask_with_keys(const std::wstring& text, Buttons buttons, Icon icon,
                     const KeyReader& read_key, std::ostream& out) {
  write_question(text, buttons, icon, out);
  return single_key_answers(buttons) ? answer_by_key(buttons, read_key, out)
                                     : answer_by_line(buttons, read_key, out);
}

}  // namespace zrk
