// Peak memory of the download stage: stages the given blobs with the three
// download workers from the test server named in ZRK_TEST_SERVER
// (host:port, as `testserver.py --run` sets it) and reports the process's
// peak resident size and the throughput.
//
// usage: bench_download_memory <staging folder> <sha256>:<size>...
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/text.h"
#include "update/update_engine.h"

namespace {

class QuietUi : public zrk::Ui {
 public:
  void set_status(const std::wstring&, const std::wstring&) override {}
  zrk::Answer ask(const std::wstring&, zrk::Buttons, zrk::Icon) override {
    return zrk::Answer::cancel;
  }
  void set_cancellable(bool) override {}
};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const char* server = std::getenv("ZRK_TEST_SERVER");
  if (argc < 3 || server == nullptr) {
    std::fprintf(stderr, "usage: ZRK_TEST_SERVER=host:port %s <folder> <sha256>:<size>...\n",
                 argv[0]);
    return 2;
  }
  QuietUi ui;
  const zrk::InstallLayout layout = zrk::InstallLayout::under(zrk::from_utf8(argv[1]));
  zrk::StateStore state;
  zrk::HashCache hash_cache;
  zrk::HttpSession http;
  zrk::UpdateEngine updater(ui, layout, L"http://" + zrk::from_utf8(server) + L"/", http, state,
                            hash_cache, zrk::EngineSettings());
  if (!layout.create_staging()) {
    std::fprintf(stderr, "cannot create the staging folders\n");
    return 1;
  }
  std::string error;
  if (!http.open(L"ZRKLauncher/1.0.0", error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<zrk::BlobJob> jobs;
  std::uint64_t total = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t colon = arg.find(':');
    jobs.push_back({arg.substr(0, colon), std::strtoull(arg.c_str() + colon + 1, nullptr, 10)});
    total += jobs.back().size;
  }
  const long before = peak_rss_kib();
  ui.total = total;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = static_cast<bool>(updater.download_all(jobs, error));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "download failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("blobs=%zu bytes=%llu time=%.1f s (%.0f MiB/s) peak_rss=%.1f MiB (%.1f MiB before)\n",
              jobs.size(), static_cast<unsigned long long>(total), seconds,
              static_cast<double>(total) / 1048576.0 / seconds,
              static_cast<double>(peak_rss_kib()) / 1024.0, static_cast<double>(before) / 1024.0);
  return 0;
}
