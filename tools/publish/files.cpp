#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/text.h"

namespace zrk::publish {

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

std::string errno_text(int err) { return error_text(error_code_from_errno(err)); }

bool read_whole_file(const std::string& path, std::string& out, std::string& error,
                     std::uint64_t max_size) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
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

bool write_file_atomic(const std::string& path, const std::string& data, std::string& error) {
  std::uint32_t code = 0;
  if (zrk::write_file_atomic(from_utf8(path), data, code)) return true;
  error = "cannot write \"" + path + "\": " + error_text(code);
  return false;
}

bool make_dirs(const std::string& path, std::string& error, FolderAccess access) {
  if (path.empty()) return true;
  std::uint32_t code = 0;
  if (create_directories(from_utf8(path), code, access)) return true;
  error = "cannot create folder \"" + path + "\": " + error_text(code);
  return false;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  for (const std::wstring& name : list_directory(from_utf8(path))) names.push_back(to_utf8(name));
  return names;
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

bool hex_decode(const std::string& hex, std::uint8_t* out, std::size_t size) {
  if (hex.size() != size * 2) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const int hi = hex_digit_value(hex[2 * i]);
    const int lo = hex_digit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace zrk::publish
