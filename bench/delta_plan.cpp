// The bytes a delta update of one file would fetch, from the chunker, the
// chunk index and the plan alone (no server): a file of random data, changed
// in the ways the delta goals name, cut and planned with several average chunk
// lengths. Bytes over the wire are the index plus the fetched ranges plus an
// estimate of each Range request's headers both ways.
//
// The first columns count the whole index as fetched; the last one what the
// launcher fetches of it: the head (the coarse chunks) whole, and the fine
// entries of a coarse chunk by Range only where its digest is not in the
// seed.
//
//   bench_delta_plan [MiB, default 1024] [averages in KiB, default 2,4,8,16,32]
//                    [overwrites, default 200] [inserted MiB, default 16]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "manifest/chunk_groups.h"
#include "manifest/chunk_index.h"
#include "manifest/chunker.h"
#include "update/delta_plan.h"

namespace {

using namespace zrk;

// Request line and headers plus the response's status and headers of one
// Range request, as nginx answers them.
constexpr std::uint64_t kRangeOverhead = 450;

std::vector<unsigned char> random_file(std::size_t size, std::uint64_t seed) {
  std::vector<unsigned char> out(size);
  std::uint64_t state = seed;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(&out[i], &z, 8);
  }
  return out;
}

std::vector<ChunkRecord> cut(const ChunkParams& params, const std::vector<unsigned char>& data) {
  std::vector<ChunkRecord> records;
  std::string error;
  if (!cut_and_hash_memory(params, kChunkDigestSize, data.data(), data.size(), records, error)) {
    std::fprintf(stderr, "bench_delta_plan: %s\n", error.c_str());
    std::exit(1);
  }
  return records;
}

struct Result {
  std::uint64_t index_bytes = 0;
  std::uint64_t fetch_bytes = 0;
  std::size_t ranges = 0;
  bool whole = false;
  std::uint64_t two_level_bytes = 0;
};

Result measure(const ChunkParams& params, const std::vector<ChunkRecord>& seed_records,
               std::uint64_t seed_size, const std::vector<unsigned char>& target) {
  const std::vector<ChunkRecord> records = cut(params, target);
  ChunkIndex index;
  if (!make_chunk_index(params, coarse_params(), target.size(), kChunkDigestSize, records, index)) {
    std::fprintf(stderr, "bench_delta_plan: SHA-256 is unavailable\n");
    std::exit(1);
  }
  const SeedMap seed = make_seed_map(seed_records, kChunkDigestSize);
  const DeltaPlan plan = plan_delta(index, seed, seed_size);
  Result r;
  r.index_bytes = write_chunk_index(index).size();
  r.fetch_bytes = plan.fetch_bytes;
  r.ranges = plan.fetch_ranges;
  r.whole = plan.whole;

  // Two levels, as the launcher fetches them: the head whole (in two
  // requests), the fine entries of the coarse chunks the seed lacks
  // (neighbours in one range), then the same fetched ranges (a held coarse
  // chunk's fine chunks are all in the seed, so the fine plan is unchanged).
  std::vector<CoarseChunk> seed_coarse;
  if (!coarse_chunks_of(coarse_params(), kChunkDigestSize, seed_records, seed_coarse)) {
    std::exit(1);
  }
  std::set<std::array<unsigned char, kCoarseDigestSize>> held;
  for (const CoarseChunk& c : seed_coarse) held.insert(c.digest);
  std::uint64_t bytes = kChunkIndexHeaderSize + index.coarse.size() * kCoarseEntrySize +
                        kHeadDigestSize + 2 * kRangeOverhead;
  bool open = false;
  std::uint64_t entries = 0;
  std::size_t entry_ranges = 0;
  for (const CoarseEntry& c : index.coarse) {
    const bool missing = held.count(c.digest) == 0;
    if (missing) {
      bytes += c.count * (fine_length_size(params.maximum) + kChunkDigestSize) +
               (open ? 0 : kRangeOverhead);
      entries += c.count;
      entry_ranges += open ? 0 : 1;
    }
    open = missing;
  }
  std::printf("  (%zu coarse chunks, %llu fine entries fetched in %zu ranges, %zu data ranges)\n",
              index.coarse.size(), static_cast<unsigned long long>(entries), entry_ranges,
              plan.fetch_ranges);
  r.two_level_bytes = bytes + plan.fetch_bytes + plan.fetch_ranges * kRangeOverhead;
  return r;
}

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::vector<std::uint32_t> averages_kib = {2, 4, 8, 16, 32};
  if (argc > 2) {
    averages_kib.clear();
    for (const char* p = argv[2]; *p;) {
      char* end = nullptr;
      averages_kib.push_back(static_cast<std::uint32_t>(std::strtoul(p, &end, 10)));
      p = *end ? end + 1 : end;
    }
  }
  const int overwrites = argc > 3 ? std::atoi(argv[3]) : 200;
  const std::size_t insert_mib = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 16;
  const std::size_t size = mib << 20;
  const std::size_t insert_size = insert_mib << 20;
  const std::vector<unsigned char> original = random_file(size, 1);

  // (i) scattered overwrites of 4 KiB; (ii) new bytes inserted in the middle.
  std::vector<unsigned char> scattered = original;
  const std::vector<unsigned char> noise = random_file(
      std::max<std::size_t>(insert_size, static_cast<std::size_t>(overwrites) * 4096), 2);
  std::uint64_t changed_scattered = 0;
  for (int i = 0; i < overwrites; ++i) {
    const std::size_t at = (size / overwrites) * i + (size / overwrites / 2);
    std::memcpy(&scattered[at], &noise[static_cast<std::size_t>(i) * 4096], 4096);
    changed_scattered += 4096;
  }
  std::vector<unsigned char> inserted(original.begin(), original.begin() + size / 2);
  inserted.insert(inserted.end(), noise.begin(), noise.begin() + insert_size);
  inserted.insert(inserted.end(), original.begin() + size / 2, original.end());

  std::printf("file %zu MiB of random data; Range request overhead counted as %llu bytes\n", mib,
              static_cast<unsigned long long>(kRangeOverhead));
  std::printf("%-8s %-34s %10s %10s %8s %10s %8s %12s\n", "average", "change", "index MB",
              "fetch MB", "ranges", "total MB", "% file", "2-level MB");
  for (std::uint32_t kib : averages_kib) {
    const std::uint32_t average = kib << 10;
    const ChunkParams params{average / 4, average, average * 8};
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ChunkRecord> seed = cut(params, original);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct Change {
      const char* name;
      const std::vector<unsigned char>* data;
      std::uint64_t changed;
    };
    const std::string scattered_name = std::to_string(overwrites) + " scattered 4 KiB overwrites";
    const std::string inserted_name = std::to_string(insert_mib) + " MiB inserted in the middle";
    const Change changes[] = {{scattered_name.c_str(), &scattered, changed_scattered},
                              {inserted_name.c_str(), &inserted, insert_size}};
    for (const Change& c : changes) {
      const Result r = measure(params, seed, original.size(), *c.data);
      const std::uint64_t total = r.index_bytes + r.fetch_bytes + r.ranges * kRangeOverhead;
      std::printf("%5u KiB %-34s %10.3f %10.3f %8zu %10.3f %8.2f %12.3f%s\n", kib, c.name,
                  mb(r.index_bytes), mb(r.fetch_bytes), r.ranges, mb(total),
                  100.0 * static_cast<double>(total) / static_cast<double>(c.data->size()),
                  mb(r.two_level_bytes), r.whole ? "  (whole download chosen)" : "");
    }
    std::printf(
        "%5u KiB seed cut and hashed at %.0f MB/s; changed bytes (lower bound) %.3f MB "
        "and %.3f MB\n",
        kib, mb(original.size()) / seconds, mb(changed_scattered), mb(insert_size));
  }
  return 0;
}
