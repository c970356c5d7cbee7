#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrk::publish {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void Fd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool Fd::close_checked() {
  const int fd = fd_;
  fd_ = -1;
  return fd >= 0 && ::close(fd) == 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (error " + std::to_string(err) + ")";
}

bool read_whole_file(const std::string& path, std::string& out, std::string& error,
                     std::uint64_t max_size) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = "cannot open \"" + path + "\": " + errno_text(errno);
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read \"" + path + "\": " + errno_text(errno);
      return false;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::uint64_t>(n) > max_size) {
      error = "\"" + path + "\" is too large";
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool write_new_file(const std::string& path, const std::string& data, unsigned mode,
                    std::string& error) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) {
    error = "cannot create \"" + path + "\": " + errno_text(errno);
    return false;
  }
  if (!write_all(fd.get(), data.data(), data.size()) || ::fsync(fd.get()) != 0) {
    error = "cannot write \"" + path + "\": " + errno_text(errno);
    ::unlink(path.c_str());
    return false;
  }
  if (!fd.close_checked()) {
    error = "cannot write \"" + path + "\": " + errno_text(errno);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

bool write_file_atomic(const std::string& path, const std::string& data, std::string& error,
                       unsigned mode) {
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // a leftover of an interrupted run of this process id
  if (!write_new_file(tmp, data, mode, error)) return false;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot rename \"" + tmp + "\" to \"" + path + "\": " + errno_text(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool make_dirs(const std::string& path, std::string& error, unsigned mode) {
  if (path.empty()) return true;
  std::string partial;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    pos = slash + 1;
    if (partial.empty()) continue;  // leading "/"
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      error = "cannot create folder \"" + partial + "\": " + errno_text(errno);
      return false;
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "\"" + path + "\" is not a folder";
    return false;
  }
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string parent_dir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string hex_encode(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

bool hex_decode(const std::string& hex, std::uint8_t* out, std::size_t size) {
  if (hex.size() != size * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < size; ++i) {
    const int hi = nibble(hex[2 * i]);
    const int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace zrk::publish
