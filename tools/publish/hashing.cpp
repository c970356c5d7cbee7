#include "hashing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files.h"
#include "support/sha256.h"

namespace zrk::publish {
namespace {

constexpr std::size_t kBlock = 4u << 20;

// Removes a temporary file unless the flow keeps it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

ssize_t read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

bool hash_fd_hex(int fd, const std::string& name, const BlockProgress& progress,
                 std::string& sha256, std::uint64_t& size, std::string& error) {
  sha256.clear();
  size = 0;
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error = "cannot read " + name + ": " + errno_text(errno);
    return false;
  }
  Sha256 hasher;
  std::vector<char> buf(kBlock);
  for (;;) {
    const ssize_t n = read_some(fd, buf.data(), buf.size());
    if (n < 0) {
      error = "cannot read " + name + ": " + errno_text(errno);
      return false;
    }
    if (n == 0) break;
    if (!hasher.update(buf.data(), static_cast<std::uint64_t>(n))) {
      error = "SHA-256 not available";
      return false;
    }
    size += static_cast<std::uint64_t>(n);
    if (progress) progress(static_cast<std::uint64_t>(n));
  }
  sha256 = hasher.finish_hex();
  if (sha256.empty()) {
    error = "SHA-256 not available";
    return false;
  }
  return true;
}

bool hash_file_hex(const std::string& path, const BlockProgress& progress, std::string& sha256,
                   std::uint64_t& size, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = "cannot open \"" + path + "\": " + errno_text(errno);
    return false;
  }
  return hash_fd_hex(fd.get(), "\"" + path + "\"", progress, sha256, size, error);
}

bool copy_fd_verified(int fd, const std::string& name, const std::string& target,
                      const std::string& sha256, std::string& error) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error = "cannot read " + name + ": " + errno_text(errno);
    return false;
  }
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) {
    error = "cannot create \"" + target + "\": " + errno_text(errno);
    return false;
  }
  TempFile guard(target);
  Sha256 hasher;
  std::vector<char> buf(kBlock);
  for (;;) {
    const ssize_t n = read_some(fd, buf.data(), buf.size());
    if (n < 0) {
      error = "cannot read " + name + ": " + errno_text(errno);
      return false;
    }
    if (n == 0) break;
    if (!hasher.update(buf.data(), static_cast<std::uint64_t>(n)) ||
        !write_all(out.get(), buf.data(), static_cast<std::size_t>(n))) {
      error = "cannot write \"" + target + "\": " + errno_text(errno);
      return false;
    }
  }
  if (::fsync(out.get()) != 0 || !out.close_checked()) {
    error = "cannot write \"" + target + "\": " + errno_text(errno);
    return false;
  }
  if (hasher.finish_hex() != sha256) {
    error = name + " changed while it was being published";
    return false;
  }
  guard.keep();
  return true;
}

}  // namespace zrk::publish
