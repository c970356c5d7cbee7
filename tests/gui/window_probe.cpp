// Looks at and drives the progress window from outside its process, the way a
// user would, for the GUI tests. One action per run:
//
//   state       print the window, its controls and the open message boxes as JSON
//   click       BM_CLICK on the Cancel button
//   close       WM_CLOSE to the window (the close box, Alt+F4)
//   press ID    BM_CLICK on button ID of the process's open message box
//   keepalive   keep one hidden window open until stdin ends (keeps Wine's
//               desktop process from exiting between tests)
//
// Exit code 0 on success, 1 when the window (or box) is not there, 2 on usage.
// Every action prints one line ("ok", or what is missing), so a run that
// prints nothing is one that Wine never started, not an answer.
// <windows.h> first, in a block of its own: the headers below need its types.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

std::string json_string(const std::wstring& text) {
  std::string out = "\"";
  for (char c : utf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::wstring window_text(HWND hwnd) {
  wchar_t buffer[2048];
  const int length = GetWindowTextW(hwnd, buffer, 2048);
  return std::wstring(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::wstring class_name(HWND hwnd) {
  wchar_t buffer[256];
  const int length = GetClassNameW(hwnd, buffer, 256);
  return std::wstring(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string rect_json(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

HWND find_main() { return FindWindowW(L"ZRKLauncherWindow", nullptr); }

DWORD process_of(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

struct BoxSearch {
  DWORD pid;
  std::vector<HWND> boxes;
};

BOOL CALLBACK collect_box(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  if (class_name(hwnd) == L"#32770" && IsWindowVisible(hwnd) && process_of(hwnd) == search->pid) {
    search->boxes.push_back(hwnd);
  }
  return TRUE;
}

std::vector<HWND> message_boxes(HWND main) {
  BoxSearch search{process_of(main), {}};
  EnumWindows(collect_box, reinterpret_cast<LPARAM>(&search));
  return search.boxes;
}

BOOL CALLBACK collect_child(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(parent, collect_child, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::string control_json(HWND main, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
  const std::wstring cls = class_name(control);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  std::string out = "{\"class\":" + json_string(cls) +
                    ",\"id\":" + std::to_string(GetDlgCtrlID(control)) +
                    ",\"text\":" + json_string(window_text(control)) +
                    ",\"enabled\":" + (IsWindowEnabled(control) ? "true" : "false") +
                    ",\"visible\":" + (IsWindowVisible(control) ? "true" : "false") +
                    ",\"style\":" + std::to_string(static_cast<unsigned long>(style)) +
                    ",\"rect\":" + rect_json(r);
  if (cls == PROGRESS_CLASSW) {
    out += ",\"pos\":" + std::to_string(SendMessageW(control, PBM_GETPOS, 0, 0));
    out += ",\"max\":" + std::to_string(SendMessageW(control, PBM_GETRANGE, FALSE, 0));
  }
  return out + "}";
}

std::string box_json(HWND main, HWND box) {
  std::string buttons;
  for (HWND child : children(box)) {
    if (_wcsicmp(class_name(child).c_str(), L"Button") != 0 || !IsWindowVisible(child)) continue;
    if (!buttons.empty()) buttons += ",";
    buttons += "{\"id\":" + std::to_string(GetDlgCtrlID(child)) +
               ",\"text\":" + json_string(window_text(child)) + "}";
  }
  HWND text = GetDlgItem(box, 0xFFFF);
  return "{\"caption\":" + json_string(window_text(box)) +
         ",\"text\":" + json_string(text ? window_text(text) : L"") +
         ",\"owned\":" + (GetWindow(box, GW_OWNER) == main ? "true" : "false") +
         ",\"has_owner\":" + (GetWindow(box, GW_OWNER) ? "true" : "false") +
         ",\"foreground\":" + (GetForegroundWindow() == box ? "true" : "false") + ",\"buttons\":[" +
         buttons + "]}";
}

int print_state() {
  HWND main = find_main();
  if (!main) {
    std::printf("{\"found\":false}\n");
    return 0;
  }
  RECT window_rect, client_rect, work;
  GetWindowRect(main, &window_rect);
  GetClientRect(main, &client_rect);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  POINT origin{0, 0};
  ClientToScreen(main, &origin);
  std::string controls;
  for (HWND child : children(main)) {
    if (!controls.empty()) controls += ",";
    controls += control_json(main, child);
  }
  std::string boxes;
  for (HWND box : message_boxes(main)) {
    if (!boxes.empty()) boxes += ",";
    boxes += box_json(main, box);
  }
  std::printf(
      "{\"found\":true,\"pid\":%lu,\"visible\":%s,\"enabled\":%s,\"dpi\":%u,\"title\":%s,"
      "\"window\":%s,\"client\":%s,\"client_origin\":[%ld,%ld],\"work\":%s,"
      "\"children\":[%s],\"boxes\":[%s]}\n",
      process_of(main), IsWindowVisible(main) ? "true" : "false",
      IsWindowEnabled(main) ? "true" : "false", GetDpiForWindow(main),
      json_string(window_text(main)).c_str(), rect_json(window_rect).c_str(),
      rect_json(client_rect).c_str(), origin.x, origin.y, rect_json(work).c_str(), controls.c_str(),
      boxes.c_str());
  return 0;
}

DWORD WINAPI wait_for_end_of_input(void* main_thread) {
  while (std::getchar() != EOF) {
  }
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(main_thread)), WM_QUIT, 0, 0);
  return 0;
}

int keepalive() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ZRKGuiTestKeepalive";
  RegisterClassExW(&window_class);
  HWND hwnd = CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 1, 1,
                              nullptr, nullptr, window_class.hInstance, nullptr);
  // The loop keeps serving the window (a thread that stops pumping can stall
  // senders); the reader thread ends it when the test closes our stdin.
  HANDLE reader = CreateThread(nullptr, 0, wait_for_end_of_input,
                               reinterpret_cast<void*>(static_cast<UINT_PTR>(GetCurrentThreadId())),
                               0, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  MSG message;
  while (reader && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DestroyWindow(hwnd);
  if (reader) CloseHandle(reader);
  return 0;
}

int said(const char* line, int code) {
  std::printf("%s\n", line);
  std::fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Read coordinates as the window's own (DPI-aware) process sees them.
  SetProcessDPIAware();
  if (argc < 2) return said("usage: state|click|close|press ID|keepalive", 2);
  const std::string action = argv[1];
  if (action == "state") return print_state();
  if (action == "keepalive") return keepalive();
  HWND main = find_main();
  if (!main) return said("no window", 1);
  if (action == "click") {
    HWND button = GetDlgItem(main, IDCANCEL);
    if (!button) return said("no button", 1);
    SendMessageW(button, BM_CLICK, 0, 0);
    return said("ok", 0);
  }
  if (action == "close") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    return said("ok", 0);
  }
  if (action == "press" && argc == 3) {
    const std::vector<HWND> boxes = message_boxes(main);
    if (boxes.empty()) return said("no message box", 1);
    HWND button = GetDlgItem(boxes.front(), std::atoi(argv[2]));
    if (!button) return said("no such button in the box", 1);
    SendMessageW(button, BM_CLICK, 0, 0);
    return said("ok", 0);
  }
  return said("usage: state|click|close|press ID|keepalive", 2);
}
