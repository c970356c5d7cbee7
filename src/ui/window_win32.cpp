#include "ui/window.h"

#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/test_keys_warning.h"
#include "ui/message_box_win32.h"
#include "ui/progress_text.h"

namespace zrk {
namespace {

constexpr wchar_t kClassName[] = L"ZRKLauncherWindow";
constexpr wchar_t kStartingText[] = L"Starting...";
constexpr wchar_t kCancelText[] = L"Cancel";
constexpr wchar_t kCancellingText[] = L"Cancelling...";

constexpr UINT kAskMessage = WM_APP + 1;
constexpr UINT kDoneMessage = WM_APP + 2;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kRefreshMs = 200;
constexpr int kCancelId = IDCANCEL;

constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x00CA0000
constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS;
constexpr DWORD kBarStyle = WS_CHILD | WS_VISIBLE | PBS_SMOOTH;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON;

// Client size and control rectangles at 96 DPI, scaled to the window's DPI.
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 146;
struct Layout {
  int x, y, width, height;
};
constexpr Layout kHeadlineLayout{18, 16, 444, 24};
constexpr Layout kDetailLayout{18, 44, 444, 20};
constexpr Layout kBarLayout{18, 72, 444, 16};
constexpr Layout kButtonLayout{362, 102, 100, 28};

constexpr UINT kMarqueeStepMs = 30;
constexpr int kLabelBuffer = 1024;

static_assert(sizeof(NONCLIENTMETRICSW) == 504, "the metrics layout the fonts are read from");

// An owned GDI font.
class Font {
 public:
  Font() = default;
  explicit Font(HFONT font) : font_(font) {}
  ~Font() { reset(); }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  Font& operator=(Font&& other) noexcept {
    if (this != &other) {
      reset();
      font_ = std::exchange(other.font_, nullptr);
    }
    return *this;
  }
  HFONT get() const { return font_; }
  void reset() {
    if (font_) DeleteObject(font_);
    font_ = nullptr;
  }

 private:
  HFONT font_ = nullptr;
};

// An owned thread handle; join waits for the thread and releases the handle.
class Thread {
 public:
  Thread() = default;
  ~Thread() { join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  void adopt(HANDLE handle, DWORD id) {
    join();
    handle_ = handle;
    id_ = id;
  }
  bool joinable() const { return handle_ != nullptr; }
  void join() {
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
    id_ = 0;
  }

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

// One question on its way to the UI thread.
struct AskRequest {
  std::wstring text;
  Buttons buttons = Buttons::ok;
  Icon icon = Icon::none;
  Answer answer = Answer::cancel;  // what the worker gets if the box never shows
};

// Everything the worker thread needs; it owns the block and frees it when done.
struct WorkerStart {
  Ui& ui;
  HWND window;
  WorkerBody body;  // holds the worker's own copy of the launch options
};

DWORD WINAPI worker_main(void* parameter) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
  const std::int32_t code = start->body(start->ui);
  PostMessageW(start->window, kDoneMessage, static_cast<WPARAM>(static_cast<std::uint32_t>(code)),
               0);
  return 0;
}

class Window final : public Ui {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() override = default;  // the worker was joined before the loop ended

  void set_status(const std::wstring& headline, const std::wstring& detail) override {
    std::lock_guard<std::mutex> lock(mutex_);
    headline_ = headline;
    detail_ = detail;
  }

  Answer ask(const std::wstring& text, Buttons buttons, Icon icon) override {
    if (unattended_) return unattended_answer(buttons);
    AskRequest request;
    request.text = text;
    request.buttons = buttons;
    request.icon = icon;
    // Fails at once, leaving the preset answer, when the window is gone.
    SendMessageW(hwnd_, kAskMessage, 0, reinterpret_cast<LPARAM>(&request));
    return request.answer;
  }

  void set_cancellable(bool allowed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_allowed_ = allowed;
  }

  bool create(HINSTANCE instance, const UiOptions& options);
  std::int32_t run(const WorkerBody& body);

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  int scale(int value) const { return MulDiv(value, static_cast<int>(dpi_), 96); }
  void create_fonts();
  void layout();
  void place(HWND control, const Layout& at);
  void request_cancel();
  void show_question(AskRequest& request);
  void refresh();
  void apply_bar(const ProgressView& view);

  HWND hwnd_ = nullptr;
  HWND headline_label_ = nullptr;
  HWND detail_label_ = nullptr;
  HWND bar_ = nullptr;
  HWND cancel_button_ = nullptr;
  Font normal_font_;
  Font bold_font_;
  UINT dpi_ = 96;
  bool unattended_ = false;
  bool hidden_ = false;
  bool marquee_on_ = false;
  ProgressDisplay display_;  // the last phase and the speed samples

  std::mutex mutex_;  // guards the next four
  std::wstring headline_;
  // Until the first status: a test-key build says that it must never ship.
  std::wstring detail_ = trusts_test_keys() ? kTestKeysWarningW : L"";
  bool cancel_allowed_ = false;
  bool cancelling_ = false;

  Thread worker_;
  std::int32_t exit_code_ = kUiStartFailed;
};

bool Window::create(HINSTANCE instance, const UiOptions& options) {
  unattended_ = options.unattended;
  hidden_ = options.hidden;

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Window::procedure;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  window_class.lpszClassName = kClassName;
  if (!RegisterClassExW(&window_class)) return false;

  hwnd_ = CreateWindowExW(0, kClassName, kUiTitle, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                          100, nullptr, nullptr, instance, this);
  if (!hwnd_) return false;
  dpi_ = GetDpiForWindow(hwnd_);
  if (dpi_ == 0) dpi_ = 96;

  // Created at a provisional size; layout() puts them in place. A control that
  // cannot be created is left out: the window works without it.
  auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return CreateWindowExW(0, cls, text, style, 0, 0, 10, 10, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  headline_label_ = child(L"STATIC", kStartingText, kLabelStyle, 0);
  detail_label_ = child(L"STATIC", L"", kLabelStyle, 0);
  bar_ = child(PROGRESS_CLASSW, L"", kBarStyle, 0);
  cancel_button_ = child(L"BUTTON", kCancelText, kButtonStyle, kCancelId);
  if (bar_) SendMessageW(bar_, PBM_SETRANGE32, 0, kProgressRange);

  create_fonts();
  layout();

  RECT frame{0, 0, scale(kClientWidth), scale(kClientHeight)};
  AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, dpi_);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  if (!hidden_) {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
  }
  SetTimer(hwnd_, kTimerId, kRefreshMs, nullptr);
  return true;
}

std::int32_t Window::run(const WorkerBody& body) {
  auto start = std::make_unique<WorkerStart>(WorkerStart{*this, hwnd_, body});
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &worker_main, start.get(), 0, &id);
  if (thread) {
    static_cast<void>(start.release());  // the worker thread owns it now
    worker_.adopt(thread, id);
  } else {
    // Without a worker nothing would ever post the done message: end the
    // window now, which leaves the exit code at 99.
    DestroyWindow(hwnd_);
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(hwnd_, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  worker_.join();
  return exit_code_;
}

LRESULT CALLBACK Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self->handle(message, wparam, lparam);
}

LRESULT Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      create_fonts();
      layout();
      return 0;
    }
    case kAskMessage:
      show_question(*reinterpret_cast<AskRequest*>(lparam));
      return 0;
    case kDoneMessage:
      exit_code_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(wparam));
      worker_.join();
      KillTimer(hwnd_, kTimerId);
      DestroyWindow(hwnd_);
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_DESTROY:
      normal_font_.reset();
      bold_font_.reset();
      PostQuitMessage(exit_code_);
      return 0;
    case WM_CLOSE:
      // The user cannot close the window; only the worker's code ends the run.
      request_cancel();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kCancelId) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      return 0;
    case WM_TIMER:
      refresh();
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

void Window::create_fonts() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi_)) {
    return;  // keep whatever fonts the controls have
  }
  LOGFONTW bold = metrics.lfMessageFont;
  bold.lfHeight = bold.lfHeight * 118 / 100;  // C++ division truncates toward zero
  bold.lfWeight = 600;
  // The new fonts go to the controls before the old ones are deleted, and a
  // font that cannot be created keeps its predecessor, so no control is ever
  // left drawing with a deleted font.
  Font normal(CreateFontIndirectW(&metrics.lfMessageFont));
  Font headline(CreateFontIndirectW(&bold));
  auto assign = [](HWND control, const Font& font) {
    if (control && font.get()) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
  };
  assign(headline_label_, headline);
  assign(detail_label_, normal);
  assign(cancel_button_, normal);
  if (normal.get()) normal_font_ = std::move(normal);
  if (headline.get()) bold_font_ = std::move(headline);
}

void Window::place(HWND control, const Layout& at) {
  if (control) {
    MoveWindow(control, scale(at.x), scale(at.y), scale(at.width), scale(at.height), TRUE);
  }
}

void Window::layout() {
  place(headline_label_, kHeadlineLayout);
  place(detail_label_, kDetailLayout);
  place(bar_, kBarLayout);
  place(cancel_button_, kButtonLayout);
}

void Window::request_cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancel_allowed_ || cancelling_) return;
    cancelling_ = true;
  }
  cancel.exchange(true);
  if (cancel_button_) {
    SetWindowTextW(cancel_button_, kCancellingText);
    EnableWindow(cancel_button_, FALSE);
  }
}

void Window::show_question(AskRequest& request) {
  refresh();
  HWND owner = hidden_ ? nullptr : hwnd_;
  UINT style = message_box_style(request.buttons, request.icon);
  // A hidden window cannot own the box; bring the box itself to the front.
  if (hidden_) style |= MB_SETFOREGROUND;
  const int pressed = MessageBoxW(owner, request.text.c_str(), kUiTitle, style);
  // 0 means no box could be shown: the preset answer stands.
  if (const std::optional<Answer> answer = message_box_answer(pressed)) request.answer = *answer;
}

// Replaces a control's text only on a difference, so labels do not flicker.
void set_text_if_changed(HWND control, const std::wstring& text) {
  if (!control) return;
  wchar_t shown[kLabelBuffer];
  const int length = GetWindowTextW(control, shown, kLabelBuffer);
  if (static_cast<std::size_t>(length) == text.size() &&
      text.compare(0, text.size(), shown, static_cast<std::size_t>(length)) == 0) {
    return;
  }
  SetWindowTextW(control, text.c_str());
}

void Window::apply_bar(const ProgressView& view) {
  if (!bar_) return;
  // The marquee is switched only on a change, so its animation runs smoothly.
  if (view.marquee) {
    if (!marquee_on_) {
      SetWindowLongPtrW(bar_, GWL_STYLE, GetWindowLongPtrW(bar_, GWL_STYLE) | PBS_MARQUEE);
      SendMessageW(bar_, PBM_SETMARQUEE, TRUE, kMarqueeStepMs);
      marquee_on_ = true;
    }
    return;
  }
  if (marquee_on_) {
    SendMessageW(bar_, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar_, GWL_STYLE, GetWindowLongPtrW(bar_, GWL_STYLE) & ~PBS_MARQUEE);
    marquee_on_ = false;
  }
  SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(view.position), 0);
}

void Window::refresh() {
  std::wstring headline;
  std::wstring detail;
  bool allowed = false;
  bool cancelling = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    headline = headline_;
    detail = detail_;
    allowed = cancel_allowed_;
    cancelling = cancelling_;
  }
  const std::uint32_t now_phase = phase.load();
  const std::uint64_t now_total = total.load();
  const std::uint64_t now_done = done.load();
  const std::uint64_t now_reused = reused.load();
  const std::uint64_t now_seeded = seeded.load();
  const ProgressView view = display_.update(now_phase, now_total, now_done, GetTickCount(), detail,
                                            now_reused, now_seeded);

  apply_bar(view);
  set_text_if_changed(headline_label_, headline);
  set_text_if_changed(detail_label_, view.detail);
  if (cancel_button_) {
    const bool enable = allowed && !cancelling;
    if (enable != (IsWindowEnabled(cancel_button_) != FALSE)) EnableWindow(cancel_button_, enable);
  }
}

}  // namespace

std::int32_t run_progress_window(HINSTANCE instance, const UiOptions& options,
                                 const WorkerBody& worker) {
  Window window;
  if (!window.create(instance, options)) return kUiStartFailed;
  return window.run(worker);
}

}  // namespace zrk
