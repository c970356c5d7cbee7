// SHA-256 of data and of whole files. The Windows build uses CNG (one
// process-wide algorithm provider, opened once on first use and never
// closed); the Linux build uses OpenSSL libcrypto.
//
// A Sha256 is used by one thread at a time; any number of them may run on
// different threads. Digests are 32 bytes, or 64 lowercase hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zrk {

class FileHandle;

inline constexpr std::size_t kSha256Size = 32;

class Sha256 {
 public:
  // Starts a digest of no data; the hasher is invalid if the crypto provider
  // or the hash object cannot be created.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Drops the current digest and starts a new one. True if valid afterwards.
  [[nodiscard]] bool reset();
  // Adds size bytes. False if invalid or the provider fails; 0 bytes succeed.
  [[nodiscard]] bool update(const void* data, std::uint64_t size);
  // Writes the 32-byte digest to out; the hasher is invalid afterwards (until
  // reset). False if it was invalid or finishing failed.
  [[nodiscard]] bool finish(unsigned char* out);
  // As finish, as 64 hexadecimal digits; empty on failure.
  std::string finish_hex();
  bool valid() const { return state_ != nullptr; }

 private:
  void* state_ = nullptr;  // BCRYPT_HASH_HANDLE or EVP_MD_CTX*
};

// Called once per block read with the size of that block (not a running
// total); returns false to stop.
using HashProgress = std::function<bool(std::uint64_t block_bytes)>;

// The hexadecimal digest of the whole file at path, read once in blocks of
// 4 MiB; empty on failure. error (if given) receives error_text of the OS code
// when the file cannot be opened or read, or "cancelled" when progress
// returned false; it is left unchanged when the hasher itself is unavailable.
// Blocking I/O; any thread.
std::string hash_file(const std::wstring& path, const HashProgress& progress,
                      std::string* error = nullptr);

// As hash_file, reading through the caller's buffer of capacity bytes instead
// of one of its own, for a thread that hashes many files one after another.
std::string hash_file(const std::wstring& path, const HashProgress& progress, std::string* error,
                      char* buffer, std::size_t capacity);

// As hash_file, for a file already open for reading, from its current
// position to its end; the caller keeps the file.
std::string hash_open_file(FileHandle& file, const HashProgress& progress, std::string* error);

// The block size of hash_file: progress and cancellation are noticed at least
// this often.
inline constexpr std::size_t kHashFileBlock = 4 * 1024 * 1024;

// The hexadecimal digest of bytes; empty if the hasher is unavailable.
std::string sha256_hex(const std::string& bytes);

}  // namespace zrk
