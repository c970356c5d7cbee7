// The installed-file check over an unchanged installation whose digests are
// all cached: one attribute query per file, no content read. Compared in the
// same run with find(1) printing size and modification time of every file,
// the cheapest way a tool can look at each file's attributes.
//
// usage: bench_noop_check <folder> <file count> [repeats]
// The folder is filled on the first use (small files, 100 per sub-folder,
// and a hash cache naming them all) and reused afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/sha256.h"
#include "support/text.h"
#include "update/update_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietUi : public zrk::Ui {
 public:
  void set_status(const std::wstring&, const std::wstring&) override { ++statuses; }
  zrk::Answer ask(const std::wstring&, zrk::Buttons, zrk::Icon) override {
    return zrk::Answer::cancel;
  }
  void set_cancellable(bool) override {}
  int statuses = 0;
};

std::string file_path(std::size_t i) {
  return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".dat";
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <file count> [repeats]\n", argv[0]);
    return 2;
  }
  const std::wstring root = zrk::from_utf8(argv[1]);
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;

  QuietUi ui;
  const zrk::InstallLayout layout = zrk::InstallLayout::under(root);
  zrk::StateStore state;
  zrk::HashCache hash_cache;
  zrk::HttpSession http;
  zrk::UpdateEngine updater(ui, layout, L"", http, state, hash_cache, zrk::EngineSettings());
  if (!zrk::create_directories(layout.state_dir)) {
    std::fprintf(stderr, "cannot create the state folder\n");
    return 1;
  }
  hash_cache.load(layout.state_file(L"hashcache.txt"));

  zrk::Manifest manifest;
  manifest.files.reserve(count);
  bool created = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = file_path(i);
    const std::string content = "content of " + path + "\n";
    zrk::ManifestFile file;
    file.path = path;
    file.size = content.size();
    file.sha256 = zrk::sha256_hex(content);
    const std::wstring full = zrk::join_path(root, file.local_path());
    std::uint64_t size = 0;
    std::uint64_t time = 0;
    std::string cached;
    if (!zrk::file_info(full, size, time) || size != file.size ||
        !hash_cache.lookup(path, size, time, cached)) {
      // Plain writes: a flushed atomic write per file would make setting up
      // 200,000 files take minutes.
      if (!zrk::create_directories(zrk::parent_path(full))) return 1;
      std::ofstream(std::filesystem::path(full), std::ios::binary) << content;
      if (!zrk::file_info(full, size, time)) return 1;
      hash_cache.put(path, file.sha256.str(), size, time);
      created = true;
    }
    manifest.files.push_back(std::move(file));
  }
  if (created && !hash_cache.save()) return 1;
  // The page cache is warm for both tools: each is timed after a first pass.
  const std::string find_command =
      std::string("find '") + argv[1] + "' -type f -printf '%s %T@\\n' > /dev/null";
  if (std::system(find_command.c_str()) != 0) return 1;

  double best_plan = 1e9;
  double best_find = 1e9;
  for (int r = 0; r < repeats; ++r) {
    std::vector<std::size_t> needed;
    auto start = Clock::now();
    const bool ok = updater.plan(manifest, needed);
    best_plan = std::min(best_plan, seconds_since(start));
    if (!ok || !needed.empty() || ui.statuses != 0) {
      std::fprintf(stderr, "unexpected: ok=%d needed=%zu statuses=%d\n", ok, needed.size(),
                   ui.statuses);
      return 1;
    }
    start = Clock::now();
    if (std::system(find_command.c_str()) != 0) return 1;
    best_find = std::min(best_find, seconds_since(start));
  }
  // find also walks the state folder's two files; negligible at these counts.
  const double plan_ns = best_plan * 1e9 / static_cast<double>(count);
  const double find_ns = best_find * 1e9 / static_cast<double>(count);
  std::printf("files=%zu plan=%.1f ms (%.0f ns/file) find=%.1f ms (%.0f ns/file) ratio=%.2f\n",
              count, best_plan * 1e3, plan_ns, best_find * 1e3, find_ns, plan_ns / find_ns);
  return 0;
}
