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

std::int32_t ask_on_stream(const std::wstring& text, std::uint32_t flags, std::istream& in,
                           std::ostream& out) {
  const std::uint32_t icon = flags & kMbIconMask;
  std::string tag;
  if (icon == kMbIconError) tag = "Error: ";
  if (icon == kMbIconWarning) tag = "Warning: ";
  const std::string choices = choices_line(flags);
  out << "\n" << tag << to_utf8(text) << "\n" << choices << "? " << std::flush;
  std::string line;
  while (std::getline(in, line)) {
    const std::int32_t id = parse_answer(flags, line);
    if (id != 0) return id;
    out << "Please answer " << choices << "? " << std::flush;
  }
  // No more input (end of file, a closed terminal): nobody can answer.
  out << "\n" << std::flush;
  return kIdCancel;
}

}  // namespace zrk
