#include "launcher_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"

namespace zrk::publish {
namespace {

constexpr std::string_view kMarker = "ZRKLAUNCHER-VERSION:";
constexpr std::size_t kMaxVersion = 32;  // the longest version the launcher accepts
constexpr std::size_t kBlock = 1u << 20;

}  // namespace

std::vector<std::string> find_version_markers(const std::string& bytes) {
  std::vector<std::string> found;
  for (std::size_t at = bytes.find(kMarker); at != std::string::npos;
       at = bytes.find(kMarker, at + 1)) {
    const std::size_t start = at + kMarker.size();
    const std::size_t end = bytes.find(';', start);
    if (end == std::string::npos || end - start > kMaxVersion) continue;
    const std::string version = bytes.substr(start, end - start);
    if (!is_valid_version(version)) continue;
    if (std::find(found.begin(), found.end(), version) == found.end()) found.push_back(version);
  }
  return found;
}

namespace {

// Reads the file in blocks at fixed offsets, keeping a marker's length of
// each block for the next, so that a marker across two blocks is found.
bool scan_markers(int fd, const std::string& name, std::vector<std::string>& found,
                  std::string& error) {
  const std::size_t keep = kMarker.size() + kMaxVersion + 1;
  std::string window;
  std::vector<char> buffer(kBlock);
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + name + ": " + errno_text(errno);
      return false;
    }
    if (got == 0) return true;
    offset += got;
    window.append(buffer.data(), static_cast<std::size_t>(got));
    for (std::string& v : find_version_markers(window)) {
      if (std::find(found.begin(), found.end(), v) == found.end()) found.push_back(std::move(v));
    }
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
}

}  // namespace

bool open_launcher_file(const std::string& path, const std::string& given, LauncherFile& out,
                        std::string& error) {
  out.name = "the launcher \"" + path + "\"";
  out.fd = std::make_unique<UniqueFd>(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!out.fd->valid() || ::fstat(out.fd->get(), &st) != 0) {
    error = "cannot open " + out.name + ": " + errno_text(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = out.name + " is not a regular file";
    return false;
  }
  std::vector<std::string> versions;
  if (!scan_markers(out.fd->get(), out.name, versions, error)) return false;
  if (versions.empty()) {
    error = out.name + " carries no launcher version (no " + std::string(kMarker) +
            " marker): is it a launcher build?";
    return false;
  }
  if (versions.size() > 1) {
    error =
        out.name + " carries two launcher versions (" + versions[0] + " and " + versions[1] + ")";
    return false;
  }
  const std::string& carried = versions.front();
  if (!given.empty() && compare_versions(given, carried) != 0) {
    error = "--launcher-version " + given + " does not match the version " + out.name +
            " carries (" + carried + "); build the launcher with -DZRK_LAUNCHER_VERSION=" + given +
            ", or leave out --launcher-version to publish it as " + carried;
    return false;
  }
  out.version = given.empty() ? carried : given;
  return true;
}

}  // namespace zrk::publish
