#include <windows.h>

#include <shellapi.h>

#include "app/launch_options.h"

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

}  // namespace

std::vector<std::wstring> command_line_arguments() {
  std::vector<std::wstring> args;
  int count = 0;
  const ArgvArray argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (argv.get() == nullptr) return args;  // the run goes on with the defaults
  for (int i = 1; i < count; ++i) args.emplace_back(argv.get()[i]);
  return args;
}

}  // namespace zrk
