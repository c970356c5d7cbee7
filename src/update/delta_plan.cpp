#include "update/delta_plan.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zrk {

void add_seed_chunks(std::vector<SeedMap::Entry>& entries, const std::vector<ChunkRecord>& chunks,
                     std::size_t digest_size, std::uint32_t seed) {
  const std::size_t key_size = std::min<std::size_t>(digest_size, sizeof(SeedMap::Key));
  entries.reserve(entries.size() + chunks.size());
  for (const ChunkRecord& record : chunks) {
    SeedMap::Entry entry;
    std::memcpy(entry.key.data(), record.digest.data(), key_size);
    entry.chunk = SeedChunk{record.offset, record.length, seed};
    entries.push_back(entry);
  }
}

void add_seed_chunks(std::vector<SeedMap::Entry>& entries, const ChunkIndex& index,
                     std::uint32_t seed) {
  add_seed_chunks(entries, index.chunks, index.digest_size, seed);
}

void add_seed_chunks(std::vector<SeedMap::Entry>& entries, const std::vector<ChunkEntry>& chunks,
                     std::size_t digest_size, std::uint32_t seed) {
  const std::size_t key_size = std::min<std::size_t>(digest_size, sizeof(SeedMap::Key));
  entries.reserve(entries.size() + chunks.size());
  std::uint64_t offset = 0;
  for (const ChunkEntry& chunk : chunks) {
    SeedMap::Entry entry;
    std::memcpy(entry.key.data(), chunk.digest.data(), key_size);
    entry.chunk = SeedChunk{offset, chunk.length, seed};
    entries.push_back(entry);
    offset += chunk.length;
  }
}

SeedMap make_seed_map(std::vector<SeedMap::Entry> entries) {
  // Stable, so that of equal keys the first added stays first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SeedMap::Entry& a, const SeedMap::Entry& b) { return a.key < b.key; });
  return SeedMap(std::move(entries));
}

SeedMap make_seed_map(const std::vector<ChunkRecord>& seed_chunks, std::size_t digest_size) {
  std::vector<SeedMap::Entry> entries;
  add_seed_chunks(entries, seed_chunks, digest_size, 0);
  return make_seed_map(std::move(entries));
}

const SeedChunk* SeedMap::find(const unsigned char* digest) const {
  Key key;
  std::memcpy(key.data(), digest, key.size());
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry& entry, const Key& k) { return entry.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &it->chunk;
}

namespace {

const SeedChunk* find_held(const ChunkEntry& entry, const SeedMap& seed,
                           const std::vector<std::uint64_t>& seed_sizes) {
  // Digest bytes beyond the index's digest length are zero in the entry, as in the keys.
  const SeedChunk* found = seed.find(entry.digest.data());
  if (found == nullptr) return nullptr;
  const SeedChunk& chunk = *found;
  if (chunk.seed >= seed_sizes.size()) return nullptr;
  const std::uint64_t seed_size = seed_sizes[chunk.seed];
  if (chunk.length != entry.length || chunk.offset > seed_size ||
      seed_size - chunk.offset < chunk.length) {
    return nullptr;
  }
  return &chunk;
}

// Appends one chunk to the steps, growing the last step when it continues it.
void add_chunk(std::vector<DeltaStep>& steps, bool fetch, std::uint64_t target_offset,
               std::uint64_t length, const SeedChunk* held, std::size_t chunk) {
  const std::uint64_t seed_offset = held != nullptr ? held->offset : 0;
  const std::uint32_t seed = held != nullptr ? held->seed : 0;
  if (!steps.empty()) {
    DeltaStep& last = steps.back();
    const bool continues =
        last.fetch == fetch &&
        (fetch || (last.seed == seed && last.seed_offset + last.length == seed_offset));
    if (continues) {
      last.length += length;
      ++last.chunk_count;
      return;
    }
  }
  steps.push_back({fetch, target_offset, length, seed_offset, seed, chunk, 1});
}

// Turns each short copy between two fetches into part of one fetch.
std::vector<DeltaStep> merge_gaps(const std::vector<DeltaStep>& steps, std::uint64_t merge_gap) {
  std::vector<DeltaStep> out;
  out.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const DeltaStep& step = steps[i];
    const bool short_gap = !step.fetch && step.length <= merge_gap && !out.empty() &&
                           out.back().fetch && i + 1 < steps.size() && steps[i + 1].fetch;
    if (short_gap || (step.fetch && !out.empty() && out.back().fetch)) {
      out.back().length += step.length;
      out.back().chunk_count += step.chunk_count;
      continue;
    }
    out.push_back(step);
  }
  return out;
}

}  // namespace

DeltaPlan plan_delta(const ChunkIndex& target, const SeedMap& seed, std::uint64_t seed_size,
                     const DeltaOptions& options) {
  return plan_delta(target, seed, std::vector<std::uint64_t>{seed_size}, options);
}

DeltaPlan plan_delta(const ChunkIndex& target, const SeedMap& seed,
                     const std::vector<std::uint64_t>& seed_sizes, const DeltaOptions& options) {
  DeltaPlan plan;
  std::vector<DeltaStep> steps;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < target.chunks.size(); ++i) {
    const ChunkEntry& entry = target.chunks[i];
    const SeedChunk* held = find_held(entry, seed, seed_sizes);
    add_chunk(steps, held == nullptr, offset, entry.length, held, i);
    offset += entry.length;
  }
  plan.steps = merge_gaps(steps, options.merge_gap);
  for (const DeltaStep& step : plan.steps) {
    if (step.fetch) {
      plan.fetch_bytes += step.length;
      ++plan.fetch_ranges;
    } else {
      plan.reused_bytes += step.length;
    }
  }
  // An index that parsed bounds the file size far below 2^57, so the
  // products cannot overflow.
  const bool too_much = plan.fetch_bytes * 100 > target.file_size * options.whole_percent;
  if (plan.reused_bytes == 0 || too_much) {
    plan.whole = true;
    plan.steps.clear();
  }
  return plan;
}

}  // namespace zrk
