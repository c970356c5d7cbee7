#include "app/launch_options.h"

#include <cstdint>
#include <string_view>

#include "support/process.h"
#include "support/text.h"
#include "zrk/build_config.h"

namespace zrk {

namespace {

// The text-to-number conversion of the C runtime with a 32-bit unsigned long
// (as on Windows), written out so both platforms read --wait-pid= alike:
// leading white space, an optional sign, the leading decimal digits; no digits
// give 0, an overflow gives the maximum, a minus sign negates modulo 2^32.
std::uint32_t parse_u32(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

bool take_value(std::wstring_view arg, std::wstring_view prefix, std::wstring& value) {
  if (arg.substr(0, prefix.size()) != prefix) return false;
  value.assign(arg.substr(prefix.size()));
  return true;
}

// Applies one "--" argument; false when it is no option of ours.
bool apply_option(const std::wstring& arg, LaunchOptions& options, bool& forwarded) {
  std::wstring value;
  forwarded = true;
  if (take_value(arg, L"--channel=", value)) {
    options.channel = to_utf8(value);
  } else if (arg == L"--test") {
    options.channel = build::kTestChannel;
  } else if (take_value(arg, L"--base-url=", value)) {
    options.base_url = value;
  } else if (arg == L"--unattended") {
    options.unattended = true;
  } else if (arg == L"--hidden") {
    options.hidden = true;
  } else if (arg == L"--no-launch") {
    options.no_launch = true;
  } else if (arg == L"--repair") {
    options.repair = true;
  } else if (arg == L"--self-updated") {
    options.self_updated = true;
    forwarded = false;
  } else if (take_value(arg, L"--wait-pid=", value)) {
    options.wait_pid = parse_u32(value);
    forwarded = false;
  } else if (take_value(arg, L"--max-rate=", value)) {
    // An unreadable limit is ignored like an unknown option rather than
    // guessed at; a self-update would only carry the mistake along.
    if (!parse_byte_rate(value, options.max_rate)) return false;
  } else if (arg == L"--help") {
    options.help = true;
    forwarded = false;
  } else if (arg == L"--version") {
    options.version = true;
    forwarded = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

LaunchOptions parse_launch_options(const std::vector<std::wstring>& args) {
  LaunchOptions options;
  bool after_separator = false;
  for (const std::wstring& arg : args) {
    if (after_separator || arg.size() < 2 || arg.compare(0, 2, L"--") != 0) {
      options.pass_through_args.push_back(arg);  // after "--", or not an option
    } else if (arg == L"--") {
      after_separator = true;
    } else {
      bool forwarded = false;
      if (!apply_option(arg, options, forwarded)) {
        options.unknown_options.push_back(arg);
      } else if (forwarded) {
        options.forwarded_options.push_back(arg);
      }
    }
  }
  return options;
}

bool parse_byte_rate(const std::wstring& text, std::uint64_t& rate) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  for (; digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9'; ++digits) {
    const auto digit = static_cast<std::uint64_t>(text[digits] - L'0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (digits == 0) return false;
  std::uint64_t unit = 1;
  if (digits < text.size()) {
    if (digits + 1 != text.size()) return false;
    switch (text[digits]) {
      case L'k':
      case L'K':
        unit = 1ull << 10;
        break;
      case L'm':
      case L'M':
        unit = 1ull << 20;
        break;
      case L'g':
      case L'G':
        unit = 1ull << 30;
        break;
      default:
        return false;
    }
  }
  // A limit of 0 would stall every transfer for good: not a limit anyone means.
  if (value == 0 || value > UINT64_MAX / unit) return false;
  rate = value * unit;
  return true;
}

UiOptions ui_options(const LaunchOptions& options) {
  UiOptions ui;
  ui.unattended = options.unattended;
  ui.hidden = options.hidden;
  ui.after_handover = options.self_updated && handed_over_in_place(options.wait_pid);
  return ui;
}

EngineSettings engine_settings(const LaunchOptions& options, EngineSettings settings) {
  settings.repair = options.repair;
  settings.max_rate = options.max_rate;
  return settings;
}

std::vector<std::wstring> arguments_from_argv(int argc, const char* const* argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    args.push_back(from_utf8(argv[i]));
  }
  return args;
}

}  // namespace zrk
