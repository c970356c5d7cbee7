// File helpers for zrk-publish (Linux): whole-file reads, writes that appear
// under their final name only when complete, hex text. Blocking I/O on the
// calling thread; errors are one-line texts naming the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrk::publish {

// Owns one descriptor; the flow code never closes it by hand.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd);
  // Closes now so that a failing close (lost write-back) is reported.
  [[nodiscard]] bool close_checked();

 private:
  int fd_;
};

// Writes all `size` bytes, going on after interruptions. False with errno set
// when a write fails (ENOSPC when the OS stores nothing and names no reason).
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t size);

// Reads the whole file into `out`. Refuses files above `max_size` bytes.
[[nodiscard]] bool read_whole_file(const std::string& path, std::string& out, std::string& error,
                                   std::uint64_t max_size = 1ull << 30);

// Writes `data` to "<path>.tmp-<pid>" with the given mode, flushes it to disk and
// renames it over `path`, so readers see the old file or the whole new one.
[[nodiscard]] bool write_file_atomic(const std::string& path, const std::string& data,
                                     std::string& error, unsigned mode = 0644);

// Creates a new file that must not exist yet, with `mode` from the moment it is
// created (O_CREAT|O_EXCL), and writes `data` to it. For secrets.
[[nodiscard]] bool write_new_file(const std::string& path, const std::string& data, unsigned mode,
                                  std::string& error);

// Creates `path` and its missing parents (mode 0755 unless given).
[[nodiscard]] bool make_dirs(const std::string& path, std::string& error, unsigned mode = 0755);

bool file_exists(const std::string& path);

// The folder part of `path` ("." when it has none).
std::string parent_dir(const std::string& path);

// "a/b" + "c" -> "a/b/c".
std::string join_path(const std::string& dir, const std::string& name);

// Lowercase hex of `size` bytes.
std::string hex_encode(const void* data, std::size_t size);

// Exactly `size` bytes from 2*size lowercase or uppercase hex digits.
[[nodiscard]] bool hex_decode(const std::string& hex, std::uint8_t* out, std::size_t size);

// The text of errno in the "text (error N)" form.
std::string errno_text(int err);

}  // namespace zrk::publish
