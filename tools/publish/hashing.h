// Streaming SHA-256 of files and content-addressed blob copies for zrk-publish.
// Blocking I/O on the calling thread; one 4 MiB buffer per call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zrk::publish {

// Called after each block with its byte count.
using BlockProgress = std::function<void(std::uint64_t block_bytes)>;

// The lowercase hex SHA-256 and the size of the descriptor's whole content,
// read from offset 0 to the end. `name` is the file's name for messages.
[[nodiscard]] bool hash_fd_hex(int fd, const std::string& name, const BlockProgress& progress,
                               std::string& sha256, std::uint64_t& size, std::string& error);

// The same for a file opened by path.
[[nodiscard]] bool hash_file_hex(const std::string& path, const BlockProgress& progress,
                                 std::string& sha256, std::uint64_t& size, std::string& error);

// Copies the descriptor's content (from offset 0) into the new file `target`,
// which must not exist yet, hashing what it copies and flushing it to disk.
// When the copied bytes do not have `sha256` (the file changed since it was
// hashed) the copy is removed and it fails.
[[nodiscard]] bool copy_fd_verified(int fd, const std::string& name, const std::string& target,
                                    const std::string& sha256, std::string& error);

}  // namespace zrk::publish
