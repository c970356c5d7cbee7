#include "build_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "hashing.h"
#include "manifest/managed_path.h"

namespace zrk::publish {
namespace fs = std::filesystem;

bool is_valid_utf8(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool list_build_files(const std::string& root, std::vector<BuildFile>& files, std::string& error) {
  files.clear();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    error = "\"" + root + "\" is not a folder";
    return false;
  }
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string rel = fs::relative(entry.path(), root, ec).generic_string();
    if (ec) break;
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) continue;
    // A link could pull in files from outside the build; publish only what is there.
    if (fs::is_symlink(st)) {
      error = "\"" + rel + "\" is a symbolic link; copy the file into the build instead";
      return false;
    }
    if (!fs::is_regular_file(st)) {
      error = "\"" + rel + "\" is not a regular file";
      return false;
    }
    if (!is_valid_utf8(rel)) {
      error = "\"" + rel + "\": file name is not valid UTF-8";
      return false;
    }
    BuildFile f;
    f.path = rel;
    f.disk_path = entry.path().string();
    files.push_back(std::move(f));
  }
  if (ec) {
    error = "cannot list \"" + root + "\": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end(),
            [](const BuildFile& a, const BuildFile& b) { return a.path < b.path; });
  for (const BuildFile& f : files) {
    std::string rule;
    if (!check_managed_path(f.path, std::wstring(), rule)) {
      error = "rejected path \"" + f.path + "\": " + rule;
      return false;
    }
  }
  if (files.empty()) {
    error = "\"" + root + "\" holds no files";
    return false;
  }
  return true;
}

namespace {

std::string mib(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

bool hash_build_files(std::vector<BuildFile>& files, std::string& error) {
  std::uint64_t total = 0;
  for (const BuildFile& f : files) {
    struct stat st;
    if (::stat(f.disk_path.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  const bool show = total > (16u << 20);
  const bool tty = ::isatty(STDERR_FILENO) != 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  const auto interval = tty ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
  std::uint64_t done = 0;
  std::size_t index = 0;
  auto draw = [&](bool final_line) {
    if (!show) return;
    std::fprintf(stderr, "%shashing %zu/%zu files, %s of %s%s", tty ? "\r" : "", index, files.size(),
                 mib(done).c_str(), mib(total).c_str(), (final_line || !tty) ? "\n" : "");
    std::fflush(stderr);
  };
  for (BuildFile& f : files) {
    ++index;
    auto progress = [&](std::uint64_t block) {
      done += block;
      if (Clock::now() - last >= interval) {
        last = Clock::now();
        draw(false);
      }
    };
    if (!hash_file_hex(f.disk_path, progress, f.sha256, f.size, error)) {
      if (show && tty) std::fputc('\n', stderr);
      return false;
    }
  }
  draw(true);
  return true;
}

}  // namespace zrk::publish
