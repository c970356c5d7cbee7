// The progress window with a scripted worker, for the GUI tests. The worker
// reads one command per line from stdin and answers each with one line on
// stdout, so a test can drive phases, texts and questions on cue:
//
//   status <TAB> headline <TAB> detail      -> ok
//   progress <TAB> phase <TAB> total <TAB> done -> ok
//   cancellable <TAB> 0|1                   -> ok
//   ask <TAB> buttons <TAB> icon <TAB> text ("\n" = line break) -> answer <TAB> name
//       (the contract's names: yes_no, warning, retry, ...; an unknown name
//       -> error)
//   cancel?                                 -> cancel <TAB> 0|1
//   fonts [<TAB> dpi]                       -> fonts <TAB> dpi, then height and
//       weight of: the metrics' message font at that dpi (default: the
//       window's), the headline, the detail label, the button (TAB-separated)
//   dpichange <TAB> dpi <TAB> left <TAB> top <TAB> right <TAB> bottom
//       sends WM_DPICHANGED with that suggested rectangle -> ok
//   exit <TAB> code                         -> (the worker returns code)
//
// The first line, "started", comes before the window is made: a run that ends
// without it is one that Wine never started. End of input ends the worker with
// code 98. When the window is gone the
// program prints "exit <TAB> code <TAB> worker <TAB> 0|1" (whether the worker
// ever ran) and returns the code.
//
// Options: --hidden, --unattended (as the launcher's), --taken-class (the
// window class name is registered first, so the window cannot be created).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ui/window.h"

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The tests send ASCII; a plain widening keeps this helper independent of
// the conversion code under test elsewhere.
std::wstring widen(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += L'\n';
      ++i;
    } else {
      out += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
  }
  return out;
}

HWND find_window() { return FindWindowW(L"ZRKLauncherWindow", nullptr); }

BOOL CALLBACK collect_child(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

std::string font_fields(const LOGFONTW& font) {
  return "\t" + std::to_string(font.lfHeight) + "\t" + std::to_string(font.lfWeight);
}

// The fonts the window's controls use, read inside the process that owns them.
std::string describe_fonts(UINT dpi) {
  HWND window = find_window();
  if (!window) return "error\tno window";
  if (dpi == 0) dpi = GetDpiForWindow(window);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi);
  std::string out = "fonts\t" + std::to_string(dpi) + font_fields(metrics.lfMessageFont);
  std::vector<HWND> controls;
  EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&controls));
  // Headline, detail, bar, button in creation order; the bar has no font.
  for (HWND control : controls) {
    wchar_t cls[64];
    GetClassNameW(control, cls, 64);
    if (std::wstring(cls) == L"msctls_progress32") continue;
    LOGFONTW font{};
    auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (!handle || !GetObjectW(handle, sizeof(font), &font)) return "error\tno font";
    out += font_fields(font);
  }
  return out;
}

template <typename T>
struct Named {
  const char* name;
  T value;
};

constexpr Named<zrk::Buttons> kButtonNames[] = {
    {"ok", zrk::Buttons::ok},
    {"ok_cancel", zrk::Buttons::ok_cancel},
    {"abort_retry_ignore", zrk::Buttons::abort_retry_ignore},
    {"yes_no_cancel", zrk::Buttons::yes_no_cancel},
    {"yes_no", zrk::Buttons::yes_no},
    {"retry_cancel", zrk::Buttons::retry_cancel},
    {"cancel_try_continue", zrk::Buttons::cancel_try_continue},
};
constexpr Named<zrk::Icon> kIconNames[] = {
    {"none", zrk::Icon::none},
    {"error", zrk::Icon::error},
    {"question", zrk::Icon::question},
    {"warning", zrk::Icon::warning},
    {"information", zrk::Icon::information},
};
constexpr Named<zrk::Answer> kAnswerNames[] = {
    {"ok", zrk::Answer::ok},
    {"cancel", zrk::Answer::cancel},
    {"abort", zrk::Answer::abort},
    {"retry", zrk::Answer::retry},
    {"ignore", zrk::Answer::ignore},
    {"yes", zrk::Answer::yes},
    {"no", zrk::Answer::no},
    {"try_again", zrk::Answer::try_again},
    {"continue", zrk::Answer::continue_},
};

template <typename T, std::size_t N>
const T* value_named(const Named<T> (&names)[N], const std::string& name) {
  for (const Named<T>& entry : names) {
    if (name == entry.name) return &entry.value;
  }
  return nullptr;
}

template <typename T, std::size_t N>
std::string name_of(const Named<T> (&names)[N], T value) {
  for (const Named<T>& entry : names) {
    if (entry.value == value) return entry.name;
  }
  return "?";
}

void reply(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test waits for it
}

std::int32_t scripted_worker(zrk::Ui& ui) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = split_tabs(line);
    const std::string& command = f[0];
    if (command == "status" && f.size() == 3) {
      ui.set_status(widen(f[1]), widen(f[2]));
      reply("ok");
    } else if (command == "progress" && f.size() == 4) {
      ui.phase = static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
      ui.total = std::strtoull(f[2].c_str(), nullptr, 10);
      ui.done = std::strtoull(f[3].c_str(), nullptr, 10);
      reply("ok");
    } else if (command == "cancellable" && f.size() == 2) {
      ui.set_cancellable(f[1] == "1");
      reply("ok");
    } else if (command == "ask" && f.size() == 4) {
      const zrk::Buttons* buttons = value_named(kButtonNames, f[1]);
      const zrk::Icon* icon = value_named(kIconNames, f[2]);
      if (!buttons || !icon) {
        reply("error\tunknown buttons or icon");
        continue;
      }
      reply("answer\t" + name_of(kAnswerNames, ui.ask(widen(f[3]), *buttons, *icon)));
    } else if (command == "cancel?") {
      reply(std::string("cancel\t") + (ui.cancel.load() ? "1" : "0"));
    } else if (command == "fonts" && f.size() <= 2) {
      reply(describe_fonts(f.size() == 2 ? std::strtoul(f[1].c_str(), nullptr, 10) : 0));
    } else if (command == "dpichange" && f.size() == 6) {
      const auto dpi = static_cast<WORD>(std::strtoul(f[1].c_str(), nullptr, 10));
      RECT suggested{std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                     std::atoi(f[5].c_str())};
      SendMessageW(find_window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
      reply("ok");
    } else if (command == "exit" && f.size() == 2) {
      return static_cast<std::int32_t>(std::strtol(f[1].c_str(), nullptr, 10));
    } else {
      reply("error\tunknown command: " + line);
    }
  }
  return 98;
}

}  // namespace

int main(int argc, char** argv) {
  reply("started");
  zrk::UiOptions options;
  bool taken_class = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hidden") options.hidden = true;
    if (arg == "--unattended") options.unattended = true;
    if (arg == "--taken-class") taken_class = true;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (taken_class) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"ZRKLauncherWindow";
    if (!RegisterClassExW(&window_class)) return 97;
  }

  std::atomic<bool> worker_ran{false};
  const std::int32_t code = zrk::run_progress_window(instance, options, [&](zrk::Ui& ui) {
    worker_ran = true;
    return scripted_worker(ui);
  });
  reply("exit\t" + std::to_string(code) + "\tworker\t" + (worker_ran ? "1" : "0"));
  return code;
}
