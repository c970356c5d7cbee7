#include "update/delta_plan.h"

#include <cstring>

namespace zrk {

std::size_t ChunkDigestHash::operator()(const std::array<unsigned char, 32>& digest) const {
  // The bytes are already a cryptographic digest: any eight of them spread.
  std::uint64_t value = 0;
  std::memcpy(&value, digest.data(), sizeof value);
  return static_cast<std::size_t>(value);
}

SeedMap make_seed_map(const std::vector<ChunkRecord>& seed_chunks, std::size_t digest_size) {
  SeedMap map;
  map.reserve(seed_chunks.size());
  for (const ChunkRecord& record : seed_chunks) {
    std::array<unsigned char, 32> key{};
    std::memcpy(key.data(), record.digest.data(), digest_size);
    map.try_emplace(key, SeedChunk{record.offset, record.length});
  }
  return map;
}

namespace {

const SeedChunk* find_held(const ChunkEntry& entry, std::size_t digest_size, const SeedMap& seed,
                           std::uint64_t seed_size) {
  std::array<unsigned char, 32> key{};
  std::memcpy(key.data(), entry.digest.data(), digest_size);
  const auto it = seed.find(key);
  if (it == seed.end()) return nullptr;
  const SeedChunk& chunk = it->second;
  if (chunk.length != entry.length || chunk.offset > seed_size ||
      seed_size - chunk.offset < chunk.length) {
    return nullptr;
  }
  return &chunk;
}

// Appends one chunk to the steps, growing the last step when it continues it.
void add_chunk(std::vector<DeltaStep>& steps, bool fetch, std::uint64_t target_offset,
               std::uint64_t length, std::uint64_t seed_offset, std::size_t chunk) {
  if (!steps.empty()) {
    DeltaStep& last = steps.back();
    const bool continues =
        last.fetch == fetch && (fetch || last.seed_offset + last.length == seed_offset);
    if (continues) {
      last.length += length;
      ++last.chunk_count;
      return;
    }
  }
  steps.push_back({fetch, target_offset, length, seed_offset, chunk, 1});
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
  DeltaPlan plan;
  std::vector<DeltaStep> steps;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < target.chunks.size(); ++i) {
    const ChunkEntry& entry = target.chunks[i];
    const SeedChunk* held = find_held(entry, target.digest_size, seed, seed_size);
    add_chunk(steps, held == nullptr, offset, entry.length, held ? held->offset : 0, i);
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
