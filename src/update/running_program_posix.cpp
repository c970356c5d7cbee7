#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/text.h"
#include "support/unique_dir_posix.h"
#include "update/running_program.h"

namespace zrk {

namespace {

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

std::wstring running_program_prefix(const std::wstring& install_dir) {
  // The root folder already ends in the separator; doubling it would match nothing.
  if (!install_dir.empty() && install_dir.back() == L'/') return install_dir;
  return install_dir + L"/";
}

bool find_running_program(const std::wstring& install_dir, std::wstring& image_path) {
  UniqueDir proc(::opendir("/proc"));
  if (proc.get() == nullptr) return false;
  const std::wstring prefix = running_program_prefix(install_dir);
  const long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(proc.get())) {
    if (!all_digits(entry->d_name)) continue;
    long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid == 0 || pid == self) continue;
    // readlink fails for other users' processes and kernel threads: skipped,
    // as a process that cannot be opened for query is skipped on Windows.
    std::string link = std::string("/proc/") + entry->d_name + "/exe";
    std::string target(4096, '\0');
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) continue;
    target.resize(static_cast<std::size_t>(n));
    std::wstring wide = from_utf8(target);
    if (starts_with_ci(wide, prefix)) {
      image_path = wide;
      return true;
    }
  }
  return false;
}

}  // namespace zrk
