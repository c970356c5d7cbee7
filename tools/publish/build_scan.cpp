#include "build_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "files.h"
#include "hashing.h"
#include "manifest/managed_path.h"
#include "manifest/manifest.h"
#include "progress_line.h"
#include "test_hooks.h"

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
    // Lexical, so that a link is named as the entry it is, not by its target.
    const std::string rel = entry.path().lexically_relative(root).generic_string();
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
    struct stat lst;
    if (::lstat(entry.path().c_str(), &lst) != 0) {
      error = "cannot read \"" + rel + "\": " + errno_text(errno);
      return false;
    }
    BuildFile f;
    f.path = rel;
    f.disk_path = entry.path().string();
    f.device = static_cast<std::uint64_t>(lst.st_dev);
    f.inode = static_cast<std::uint64_t>(lst.st_ino);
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
  // The launcher refuses a release whose "<name>.copy" stands beside "<name>".
  std::map<std::wstring, const std::string*> by_identity;
  for (const BuildFile& f : files)
    by_identity[path_identity_key(manifest_local_path(f.path))] = &f.path;
  for (const BuildFile& f : files) {
    const std::string_view base = install_copy_base(f.path);
    if (base.empty()) continue;
    const auto found = by_identity.find(path_identity_key(manifest_local_path(base)));
    if (found != by_identity.end()) {
      error = install_copy_collision_text(*found->second, f.path);
      return false;
    }
  }
  return true;
}

bool open_listed_file(const BuildFile& file, UniqueFd& out, std::string& error) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
  UniqueFd fd(
      ::open(file.disk_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) {
      error = "\"" + file.path + "\" became a symbolic link after the build was listed";
    } else {
      error = "cannot open \"" + file.path + "\": " + errno_text(errno);
    }
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    error = "cannot read \"" + file.path + "\": " + errno_text(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "\"" + file.path + "\" is no longer a regular file";
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_dev) != file.device ||
      static_cast<std::uint64_t>(st.st_ino) != file.inode) {
    error = "\"" + file.path + "\" was replaced by another file after the build was listed";
    return false;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = "cannot read \"" + file.path + "\": " + errno_text(errno);
    return false;
  }
  out.reset(fd.release());
  return true;
}

bool hash_build_files(std::vector<BuildFile>& files, const HashedFile& after, std::string& error) {
  std::uint64_t total = 0;
  for (const BuildFile& f : files) {
    struct stat st;
    if (::lstat(f.disk_path.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  run_test_hook(kHookAfterListing);
  ProgressLine progress_line("hashing", "files", files.size(), total);
  for (BuildFile& f : files) {
    progress_line.next_item();
    auto progress = [&](std::uint64_t block) { progress_line.add(block); };
    UniqueFd fd;
    if (!open_listed_file(f, fd, error) ||
        !hash_fd_hex(fd.get(), "\"" + f.path + "\"", progress, f.sha256, f.size, error) ||
        (after && !after(f, fd.get(), error))) {
      progress_line.break_line();
      return false;
    }
  }
  progress_line.finish();
  run_test_hook(kHookAfterHashing);
  return true;
}

const BuildFile* find_build_file(const std::vector<BuildFile>& files, std::uint64_t device,
                                 std::uint64_t inode) {
  for (const BuildFile& f : files) {
    if (f.device == device && f.inode == inode) return &f;
  }
  return nullptr;
}

}  // namespace zrk::publish
