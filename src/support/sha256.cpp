// The whole-file hash and the hash of a byte string, over Sha256 and
// FileHandle, the same on both platforms.
#include "support/sha256.h"

#include <memory>

#include "support/file_handle.h"
#include "support/text.h"

namespace zrk {
std::string hash_file(const std::wstring& path, const HashProgress& progress, std::string* error) {
  // One buffer per call: concurrent hashes must not share it.
  const std::unique_ptr<char[]> buffer(new char[kHashFileBlock]);
  return hash_file(path, progress, error, buffer.get(), kHashFileBlock);
}

namespace {

std::string hash_through(FileHandle& file, const HashProgress& progress, std::string* error,
                         char* buffer, std::size_t capacity) {
  Sha256 hasher;
  if (!hasher.valid()) return std::string();
  while (true) {
    std::size_t got = 0;
    if (!file.read(buffer, capacity, got)) {
      if (error != nullptr) *error = error_text(file.last_error());
      return std::string();
    }
    if (got == 0) break;
    if (!hasher.update(buffer, got)) return std::string();
    if (progress && !progress(got)) {
      if (error != nullptr) *error = "cancelled";
      return std::string();
    }
  }
  return hasher.finish_hex();
}

}  // namespace

std::string hash_file(const std::wstring& path, const HashProgress& progress, std::string* error,
                      char* buffer, std::size_t capacity) {
  FileHandle file;
  if (!file.open_read(path, true)) {
    if (error != nullptr) *error = error_text(file.last_error());
    return std::string();
  }
  return hash_through(file, progress, error, buffer, capacity);
}

std::string hash_open_file(FileHandle& file, const HashProgress& progress, std::string* error) {
  const std::unique_ptr<char[]> buffer(new char[kHashFileBlock]);
  return hash_through(file, progress, error, buffer.get(), kHashFileBlock);
}

std::string sha256_hex(const std::string& bytes) {
  Sha256 hasher;
  if (!hasher.update(bytes.data(), bytes.size())) return std::string();
  return hasher.finish_hex();
}

std::string Sha256::finish_hex() {
  unsigned char digest[kSha256Size];
  if (!finish(digest)) return std::string();
  return to_hex(digest, sizeof digest);
}

}  // namespace zrk
