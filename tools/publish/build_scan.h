// Reads a build folder for a release: every regular file below it, sorted by
// its '/' path, each path judged by the launcher's managed-path rules before
// anything is hashed, then every file hashed once. Blocking I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/unique_fd_posix.h"

namespace zrk::publish {

struct BuildFile {
  std::string path;          // relative, '/' separators, UTF-8
  std::string disk_path;     // the file to read
  std::uint64_t device = 0;  // identity of the file that was listed
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::string sha256;
};

// Opens a listed file for reading exactly once, never through a link and
// never blocking on a special file put in its place: the descriptor must be a
// regular file with the device and inode that were listed. A file swapped
// after the listing is refused with a message naming its path.
[[nodiscard]] bool open_listed_file(const BuildFile& file, UniqueFd& out, std::string& error);

// Lists the files below `root` (sorted, byte order of `path`). Fails on a path
// the launcher would refuse ("rejected path \"p\": <rule>"), a name that is not
// UTF-8, a symbolic link or special file, or an empty build.
[[nodiscard]] bool list_build_files(const std::string& root, std::vector<BuildFile>& files,
                                    std::string& error);

// Called once per file after it was hashed, with the descriptor it was hashed
// from (so that a copy reads the very same file); false stops the walk.
using HashedFile = std::function<bool(const BuildFile& file, int fd, std::string& error)>;

// Opens (open_listed_file) and hashes every listed file once, filling `size`
// and `sha256`, then hands the descriptor to `after` when given. While it runs
// it shows a progress line on stderr (redrawn in place on a terminal, every
// few seconds otherwise) when the build is larger than a few megabytes.
[[nodiscard]] bool hash_build_files(std::vector<BuildFile>& files, const HashedFile& after,
                                    std::string& error);

// The listed file that is the file with this device and inode (a hard link
// to it), or null.
const BuildFile* find_build_file(const std::vector<BuildFile>& files, std::uint64_t device,
                                 std::uint64_t inode);

// Checks a file name for UTF-8 well-formedness (no overlong forms, no surrogates).
bool is_valid_utf8(const std::string& text);

}  // namespace zrk::publish
