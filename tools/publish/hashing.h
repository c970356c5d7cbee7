// Streaming SHA-256 of files and content-addressed blob copies for zrk-publish.
// Blocking I/O on the calling thread; one 4 MiB buffer per call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zrk::publish {

// Called after each block with its byte count.
using BlockProgress = std::function<void(std::uint64_t block_bytes)>;

// The lowercase hex SHA-256 and the size of the file's whole content, read once.
bool hash_file_hex(const std::string& path, const BlockProgress& progress, std::string& sha256,
                   std::uint64_t& size, std::string& error);

// Copies `source` to `target` through a temporary sibling and a rename, hashing
// what it copies: when the copied bytes do not have `sha256` (the source changed
// since it was hashed) nothing is left behind and the copy fails.
bool copy_verified(const std::string& source, const std::string& target, const std::string& sha256,
                   std::string& error);

}  // namespace zrk::publish
