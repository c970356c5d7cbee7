#include <windows.h>

#include <shellapi.h>

#include "app/launch_options.h"
#include "support/text.h"
#include "ui/ui.h"

namespace zrk {

namespace {

// Owns the array CommandLineToArgvW returns.
class ArgvArray {
 public:
  explicit ArgvArray(LPWSTR* argv) : argv_(argv) {}
  ~ArgvArray() {
    if (argv_ != nullptr) LocalFree(argv_);
  }
  ArgvArray(const ArgvArray&) = delete;
  ArgvArray& operator=(const ArgvArray&) = delete;
  LPWSTR* get() const { return argv_; }

 private:
  LPWSTR* argv_;
};

// A file or pipe a script handed us as stdout (not a console, not nothing).
bool is_redirected(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

bool write_text(void* handle, const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = from_utf8(crlf);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
               FALSE &&
           written == wide.size();
  }
  DWORD written = 0;
  return WriteFile(handle, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr) !=
             FALSE &&
         written == crlf.size();
}

void show_text(const std::string& text) {
  // A script that captures our output hands over a file or pipe: write there,
  // whether or not a console exists.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_redirected(out) && write_text(out, text)) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    bool shown = false;
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      // The shell has already printed its prompt: start on a line of our own.
      shown = write_text(console, "\n" + text);
      CloseHandle(console);
    }
    FreeConsole();
    if (shown) return;
  }
  MessageBoxW(nullptr, from_utf8(text).c_str(), kUiTitle, MB_OK | MB_ICONINFORMATION);
}

std::vector<std::wstring> command_line_arguments() {
  std::vector<std::wstring> args;
  int count = 0;
  const ArgvArray argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (argv.get() == nullptr) return args;  // the run goes on with the defaults
  for (int i = 1; i < count; ++i) args.emplace_back(argv.get()[i]);
  return args;
}

}  // namespace zrk
