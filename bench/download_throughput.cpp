// Throughput of download_range into a file with the SHA-256 computed while
// writing, as the blob staging does it. Run by download_throughput.sh, which
// serves the blob from nginx and compares with curl in the same run.
//
//   bench_download_throughput URL SIZE OUT_FILE [--no-hash]
//
// Prints one line: "zrk <bytes> <seconds> <MB/s> <sha256 or ->"; exits
// non-zero when the transfer or a write fails. --no-hash leaves the digest
// out, to tell the transfer's own cost from the hash's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/download_range.h"
#include "support/file_handle.h"
#include "support/pipelined_sha256.h"
#include "support/sha256.h"
#include "support/text.h"

int main(int argc, char** argv) {
  const bool hash = !(argc == 5 && std::string(argv[4]) == "--no-hash");
  if (argc != 4 && hash) {
    std::fprintf(stderr, "usage: %s URL SIZE OUT_FILE [--no-hash]\n", argv[0]);
    return 2;
  }
  const std::wstring url = zrk::from_utf8(argv[1]);
  const std::uint64_t total = std::strtoull(argv[2], nullptr, 10);
  const std::wstring out_path = zrk::from_utf8(argv[3]);

  zrk::HttpSession session;
  std::string error;
  if (!session.open(L"ZRKLauncher/bench", error)) {
    std::fprintf(stderr, "session: %s\n", error.c_str());
    return 1;
  }
  zrk::FileHandle file;
  if (!file.create_always(out_path, zrk::FileShare::read)) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[3],
                 zrk::error_text(file.last_error()).c_str());
    return 1;
  }
  zrk::PipelinedSha256 digest;
  const zrk::DownloadSink sink = [&](const char* data, std::uint64_t count) {
    return file.write_all(data, static_cast<std::size_t>(count)) &&
           (!hash || digest.update(data, count));
  };

  // As the blob staging does: received straight into the hasher's buffers.
  const zrk::DownloadBuffers buffers =
      hash ? zrk::DownloadBuffers([&](std::size_t& room) { return digest.free_room(room); })
           : zrk::DownloadBuffers();

  const auto start = std::chrono::steady_clock::now();
  std::uint32_t status = 0;
  const zrk::DownloadResult result =
      zrk::download_range(session, url, 0, total, sink, nullptr, status, error, buffers);
  file.close();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result != zrk::DownloadResult::ok) {
    std::fprintf(stderr, "download_range: result %d (HTTP %u): %s\n", static_cast<int>(result),
                 status, error.c_str());
    return 1;
  }
  unsigned char raw[zrk::kSha256Size];
  const std::string hex = !hash                ? std::string("-")
                          : digest.finish(raw) ? zrk::to_hex(raw, sizeof raw)
                                               : std::string();
  std::printf("zrk %llu %.3f %.1f %s\n", static_cast<unsigned long long>(total), seconds,
              static_cast<double>(total) / seconds / 1e6, hex.c_str());
  return hex.empty() ? 1 : 0;
}
