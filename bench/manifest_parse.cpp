// Throughput and peak memory of reading a manifest: parse_json followed by
// parse_manifest over the bytes of one file. bench/manifest_parse.sh generates
// the document and compares the figures with a reference parser in the same run.
//
// Usage: bench_manifest_parse FILE [RUNS]
// Prints key=value lines: bytes, files, best and median seconds, MB/s, every
// run's seconds, the seconds of the first parse (the only one a launcher
// start does, into memory the process has not touched yet), and the peak
// resident set before and after that first parse (getrusage ru_maxrss).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "manifest/json.h"
#include "manifest/manifest.h"

namespace {

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// json_seconds receives the share of parse_json in the whole.
bool parse(const std::string& bytes, zrk::JsonValue& root, zrk::Manifest& manifest,
           double& json_seconds) {
  std::string error;
  const Clock::time_point start = Clock::now();
  const bool json_ok = zrk::parse_json(bytes, root, error);
  json_seconds = since(start);
  if (!json_ok || !zrk::parse_manifest(root, L"ZRKLauncher", manifest, error)) {
    std::fprintf(stderr, "parse failed: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  // Read into a buffer of exactly the file's size, so that the baseline holds
  // the document once and no growth slack.
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (bytes.empty() || !in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }

  // Memory first, in a process that has parsed nothing yet.
  const long rss_before = peak_rss_kb();
  std::size_t files = 0;
  double first_seconds = 0;
  {
    zrk::JsonValue root;
    zrk::Manifest manifest;
    double json_seconds = 0;
    const Clock::time_point start = Clock::now();
    if (!parse(bytes, root, manifest, json_seconds)) return 1;
    first_seconds = since(start);
    files = manifest.files.size();
  }
  const long rss_after = peak_rss_kb();

  std::vector<double> seconds;
  std::vector<double> json_seconds;
  for (int i = 0; i < runs; ++i) {
    zrk::JsonValue root;
    zrk::Manifest manifest;
    double json_part = 0;
    const Clock::time_point start = Clock::now();
    if (!parse(bytes, root, manifest, json_part)) return 1;
    seconds.push_back(since(start));
    json_seconds.push_back(json_part);
  }
  const std::vector<double> unsorted = seconds;
  const std::vector<double> json_unsorted = json_seconds;
  std::sort(seconds.begin(), seconds.end());
  std::sort(json_seconds.begin(), json_seconds.end());
  const double best = seconds.front();
  const double median = seconds[seconds.size() / 2];
  std::printf(
      "bytes=%zu\nfiles=%zu\nbest_s=%.6f\nmedian_s=%.6f\njson_best_s=%.6f\n"
      "json_median_s=%.6f\n",
      bytes.size(), files, best, median, json_seconds.front(),
      json_seconds[json_seconds.size() / 2]);
  std::printf("mb_per_s=%.1f\n", static_cast<double>(bytes.size()) / 1e6 / median);
  std::printf("first_s=%.6f\n", first_seconds);
  // Every run's time, in run order, so that a caller can pool several rounds.
  std::printf("times_s=");
  for (std::size_t i = 0; i < unsorted.size(); ++i) {
    std::printf("%s%.6f", i == 0 ? "" : ",", unsorted[i]);
  }
  std::printf("\njson_times_s=");
  for (std::size_t i = 0; i < json_unsorted.size(); ++i) {
    std::printf("%s%.6f", i == 0 ? "" : ",", json_unsorted[i]);
  }
  std::printf("\n");
  std::printf("rss_before_kb=%ld\nrss_peak_kb=%ld\n", rss_before, rss_after);
  return 0;
}
