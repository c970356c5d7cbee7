// The whole-file hash and the hash of a byte string, over Sha256 and
// FileHandle, the same on both platforms.
#include "support/sha256.h"

#include <memory>

#include "support/file_handle.h"
#include "support/text.h"

namespace zrk {
namespace {

constexpr std::size_t kBlock = 4 * 1024 * 1024;

}  // namespace

std::string hash_file(const std::wstring& path, const HashProgress& progress, std::string* error) {
  FileHandle file;
  if (!file.open_read(path, true)) {
    if (error != nullptr) *error = error_text(file.last_error());
    return std::string();
  }
  Sha256 hasher;
  if (!hasher.valid()) return std::string();
  // One buffer per call: concurrent hashes must not share it.
  const std::unique_ptr<char[]> buffer(new char[kBlock]);
  while (true) {
    std::size_t got = 0;
    if (!file.read(buffer.get(), kBlock, got)) {
      if (error != nullptr) *error = error_text(file.last_error());
      return std::string();
    }
    if (got == 0) break;
    if (!hasher.update(buffer.get(), got)) return std::string();
    if (progress && !progress(got)) {
      if (error != nullptr) *error = "cancelled";
      return std::string();
    }
  }
  return hasher.finish_hex();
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
