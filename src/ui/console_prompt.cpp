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

std::vector<PromptChoice> prompt_choices(std::uint32_t flags) {
  const PromptChoice ok{"OK", 'o', kIdOk};
  const PromptChoice cancel{"Cancel", 'c', kIdCancel};
  const PromptChoice yes{"Yes", 'y', kIdYes};
  const PromptChoice no{"No", 'n', kIdNo};
  const PromptChoice retry{"Retry", 'r', kIdRetry};
  switch (flags & kMbButtonMask) {
    case kMbOkCancel:
      return {ok, cancel};
    case kMbAbortRetryIgnore:
      return {{"Abort", 'a', kIdAbort}, retry, {"Ignore", 'i', kIdIgnore}};
    case kMbYesNoCancel:
      return {yes, no, cancel};
    case kMbYesNo:
      return {yes, no};
    case kMbRetryCancel:
      return {retry, cancel};
    case kMbCancelTryContinue:
      return {cancel, {"Try again", 't', kIdTryAgain}, {"Continue", 'o', kIdContinue}};
    default:
      return {ok};
  }
}

std::string choices_line(std::uint32_t flags) {
  std::string line;
  for (const PromptChoice& choice : prompt_choices(flags)) {
    if (!line.empty()) line += " / ";
    line += marked_label(choice);
  }
  return line;
}

std::int32_t parse_answer(std::uint32_t flags, const std::string& line) {
  const std::string answer = lower_trimmed(line);
  if (answer.empty()) return 0;
  for (const PromptChoice& choice : prompt_choices(flags)) {
    if ((answer.size() == 1 && answer[0] == choice.key) || answer == lower_trimmed(choice.label)) {
      return choice.id;
    }
  }
  return 0;
}

namespace {

constexpr int kCtrlC = 3;
constexpr int kCtrlD = 4;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;

void write_question(const std::wstring& text, std::uint32_t flags, std::ostream& out) {
  const std::uint32_t icon = flags & kMbIconMask;
  std::string tag;
  if (icon == kMbIconError) tag = "Error: ";
  if (icon == kMbIconWarning) tag = "Warning: ";
  out << "\n" << tag << to_utf8(text) << "\n" << choices_line(flags) << "? " << std::flush;
}

void remind(std::uint32_t flags, std::ostream& out) {
  out << "Please answer " << choices_line(flags) << "? " << std::flush;
}

char lower(int key) { return static_cast<char>(std::tolower(key)); }

std::int32_t answer_by_key(std::uint32_t flags, const KeyReader& read_key, std::ostream& out) {
  for (;;) {
    const int key = read_key();
    if (key < 0 || key == kCtrlD) break;
    if (key == kCtrlC) {
      out << "\n" << std::flush;
      return interrupt_answer(flags);
    }
    // White space and control keys (a habitual Enter) neither answer nor nag.
    if (key > 0x7f || !std::isgraph(key)) continue;
    for (const PromptChoice& choice : prompt_choices(flags)) {
      if (lower(choice.label[0]) == lower(key)) {
        out << choice.label << "\n" << std::flush;
        return choice.id;
      }
    }
    out << "\n";
    remind(flags, out);
  }
  out << "\n" << std::flush;
  return kIdCancel;
}

std::int32_t answer_by_line(std::uint32_t flags, const KeyReader& read_key, std::ostream& out) {
  std::string line;
  for (;;) {
    const int key = read_key();
    if (key < 0 || (key == kCtrlD && line.empty())) break;
    if (key == kCtrlC) {
      out << "\n" << std::flush;
      return interrupt_answer(flags);
    }
    if (key == '\r' || key == '\n') {
      out << "\n";
      const std::int32_t id = parse_answer(flags, line);
      if (id != 0) {
        out << std::flush;
        return id;
      }
      line.clear();
      remind(flags, out);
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
  return kIdCancel;
}

}  // namespace

bool single_key_answers(std::uint32_t flags) {
  std::string firsts;
  for (const PromptChoice& choice : prompt_choices(flags)) {
    const char first = lower(choice.label[0]);
    if (firsts.find(first) != std::string::npos) return false;
    firsts += first;
  }
  return true;
}

std::int32_t interrupt_answer(std::uint32_t flags) {
  const std::vector<PromptChoice> choices = prompt_choices(flags);
  for (const std::int32_t preferred : {kIdCancel, kIdNo, kIdAbort}) {
    for (const PromptChoice& choice : choices) {
      if (choice.id == preferred) return preferred;
    }
  }
  return choices.front().id;
}

std::int32_t ask_on_stream(const std::wstring& text, std::uint32_t flags, std::istream& in,
                           std::ostream& out) {
  write_question(text, flags, out);
  std::string line;
  while (std::getline(in, line)) {
    const std::int32_t id = parse_answer(flags, line);
    if (id != 0) return id;
    remind(flags, out);
  }
  // No more input (end of file, a closed terminal): nobody can answer.
  out << "\n" << std::flush;
  return kIdCancel;
}

std::int32_t ask_with_keys(const std::wstring& text, std::uint32_t flags, const KeyReader& read_key,
                           std::ostream& out) {
  write_question(text, flags, out);
  return single_key_answers(flags) ? answer_by_key(flags, read_key, out)
                                   : answer_by_line(flags, read_key, out);
}

}  // namespace zrk
