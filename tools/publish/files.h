// File helpers for zrk-publish (Linux): whole-file reads, writes that appear
// under their final name only when complete, hex text. UTF-8 paths at this
// edge over the support layer's file operations. Blocking I/O on the calling
// thread; errors are one-line texts naming the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/unique_fd_posix.h"

namespace zrk::publish {

// Writes all `size` bytes, going on after interruptions. False with errno set
// when a write fails (ENOSPC when the OS stores nothing and names no reason).
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t size);

// Reads the whole file into `out`. Refuses files above `max_size` bytes.
[[nodiscard]] bool read_whole_file(const std::string& path, std::string& out, std::string& error,
                                   std::uint64_t max_size = 1ull << 30);

// Replaces `path` through the support layer's atomic write (a "<path>.tmp"
// flushed to disk, then renamed over it), so readers see the old file or the
// whole new one.
[[nodiscard]] bool write_file_atomic(const std::string& path, const std::string& data,
                                     std::string& error);

// Creates a new file that must not exist yet, with `mode` from the moment it is
// created (O_CREAT|O_EXCL), and writes `data` to it. For secrets.
[[nodiscard]] bool write_new_file(const std::string& path, const std::string& data, unsigned mode,
                                  std::string& error);

// Creates `path` and its missing parents (the support layer's
// create_directories); owner_only for a folder of secrets.
[[nodiscard]] bool make_dirs(const std::string& path, std::string& error,
                             FolderAccess access = FolderAccess::inherited);

bool file_exists(const std::string& path);

// The names of the entries of folder `path` (the support layer's
// list_directory), without "." and ".."; empty when it cannot be opened.
std::vector<std::string> list_folder(const std::string& path);

// The folder part of `path` ("." when it has none).
std::string parent_dir(const std::string& path);

// "a/b" + "c" -> "a/b/c".
std::string join_path(const std::string& dir, const std::string& name);

// Exactly `size` bytes from 2*size lowercase or uppercase hex digits.
[[nodiscard]] bool hex_decode(const std::string& hex, std::uint8_t* out, std::size_t size);

// The support layer's error text of an errno value: "text (error N)".
std::string errno_text(int err);

}  // namespace zrk::publish
