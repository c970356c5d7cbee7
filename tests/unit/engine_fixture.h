// Test support for the update engine: a temporary install folder with its
// state folders, an Updater and its engine over it driven by the scripted FakeUi, and small
// helpers to build manifests and files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "app/updater.h"
#include "fake_ui.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk::test {

// A fresh folder under the system's temporary folder, removed with its content
// when the object goes.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::ostringstream name;
    name << "zrk_engine_" << rd() << "_" << counter++;
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::wstring path() const { return path_.wstring(); }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::wstring& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_bytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool exists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec);
}

// Deterministic content of a given size, different per seed.
inline std::string make_content(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

inline ManifestFile manifest_file(const std::string& path, const std::string& content) {
  ManifestFile file;
  file.path = path;
  file.size = content.size();
  file.sha256 = sha256_hex(content);
  return file;
}

inline ManifestFile removal(const std::string& path) {
  ManifestFile file = manifest_file(path, "");
  file.sha256.clear();
  return file;
}

// An Updater over <temp>/game with its state folders created and both stores
// loaded, as the start-up sequence leaves it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { set_fs_retry_delay_divisor(50); }
  void TearDown() override {
    log_close();
    set_fs_retry_delay_divisor(1);
  }

  // The log lines written so far in this test (the log is opened per test).
  std::string log_text() { return read_bytes(layout().state_file(L"launcher.log")); }
  bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }

  Updater& updater() {
    if (!updater_) make_updater();
    return *updater_;
  }

  UpdateEngine& engine() { return updater().engine(); }
  const InstallLayout& layout() { return updater().layout(); }
  StateStore& state() { return updater().state(); }
  HashCache& hash_cache() { return updater().hash_cache(); }

  // Builds the Updater with `options` and `settings` as they are now.
  void make_updater() {
    RunPaths paths;
    paths.self_name = self_name;
    paths.layout = InstallLayout::under(join_path(dir.path(), L"game"));
    EngineSettings with_hooks = settings;
    with_hooks.test_after_seed_scan = [this] {
      if (after_seed_scan) after_seed_scan();
    };
    with_hooks.test_after_game_exit = [this] {
      if (after_game_exit) after_game_exit();
    };
    updater_ = std::make_unique<Updater>(options, ui, paths, with_hooks);
    EXPECT_TRUE(layout().create_staging());
    log_close();
    log_open(layout().state_file(L"launcher.log"));
    state().load(layout().state_file(L"state.txt"));
    hash_cache().load(layout().state_file(L"hashcache.txt"));
  }

  std::wstring game(const std::string& manifest_path) { return layout().game_file(manifest_path); }
  std::wstring blob(const std::string& digest) { return layout().blob_path(digest); }
  std::wstring part(const std::string& digest) { return layout().part_path(digest); }

  TempDir dir;
  LaunchOptions options;
  // The engine's clocks and test hooks: set before the first updater() call.
  EngineSettings settings;
  // The engine's two folder hooks, which a test may set at any time.
  std::function<void()> after_seed_scan;
  std::function<void()> after_game_exit;
  std::wstring self_name;
  FakeUi ui;
  std::unique_ptr<Updater> updater_;
};

}  // namespace zrk::test
