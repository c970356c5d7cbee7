#include "update/index_fetch.h"

#include <algorithm>
#include <array>
#include <utility>

#include "manifest/chunk_groups.h"
#include "net/download_range.h"
#include "update/range_prefetch.h"

namespace zrk {

namespace {

constexpr int kMaxTries = 3;
// Fine entries of neighbouring coarse chunks go in one range of at most this
// many bytes, fetched ahead on a few threads holding at most kFetchAhead.
constexpr std::uint64_t kMaxEntrySpan = 1u << 20;
constexpr unsigned kFetchThreads = 4;
constexpr std::uint64_t kFetchAhead = 8u << 20;

// One span of the index into out, with a few tries for answers that broke
// off or did not fit; a server that refuses or ignores ranges ends it.
IndexFetch fetch_span(const IndexSource& source, std::uint64_t from, std::uint64_t end,
                      std::string& out, std::string& error) {
  for (int attempt = 0;; ++attempt) {
    out.clear();
    const DownloadSink sink = [&](const char* data, std::uint64_t count) {
      if (out.size() + count > end - from) return false;
      out.append(data, static_cast<std::size_t>(count));
      return true;
    };
    std::uint32_t status = 0;
    std::string why;
    const DownloadResult result = download_span(*source.http, source.url, from, end, source.size,
                                                sink, source.cancel, status, why, {}, source.limit);
    if (result == DownloadResult::ok && out.size() == end - from) return IndexFetch::ok;
    switch (result) {
      case DownloadResult::cancelled:
        error = "cancelled";
        return IndexFetch::cancelled;
      case DownloadResult::range_ignored:
        error = "the server ignores byte ranges";
        return IndexFetch::failed;
      case DownloadResult::transport:
      case DownloadResult::bad_answer:
      case DownloadResult::ok:
        break;
      default:
        error = why;
        return IndexFetch::failed;
    }
    if (result == DownloadResult::ok) why = "the answer has the wrong length";
    if (attempt + 1 >= kMaxTries) {
      error = why;
      return IndexFetch::failed;
    }
    if (source.wait && !source.wait(1000u << attempt)) {
      error = "cancelled";
      return IndexFetch::cancelled;
    }
  }
}

using Digest = std::array<unsigned char, kCoarseDigestSize>;

}  // namespace

IndexFetch fetch_index_head(const IndexSource& source, ChunkIndexHead& head,
                            std::uint64_t& unfetched, std::string& error) {
  unfetched = std::min<std::uint64_t>(kChunkIndexHeaderSize, source.size);
  if (source.size < kChunkIndexHeaderSize) {
    error = "chunk index: " + std::to_string(source.size) + " bytes cannot hold its header";
    return IndexFetch::failed;
  }
  std::string bytes;
  IndexFetch got = fetch_span(source, 0, kChunkIndexHeaderSize, bytes, error);
  if (got != IndexFetch::ok) return got;
  unfetched = 0;
  source.arrived(bytes.size());
  if (!read_chunk_index_header(bytes, head, error) || !check_published_params(head, error)) {
    return IndexFetch::failed;
  }
  if (head.total_size() != source.size) {
    error = "chunk index: it takes " + std::to_string(head.total_size()) +
            " bytes, the manifest says " + std::to_string(source.size);
    return IndexFetch::failed;
  }
  const std::uint64_t rest = head.head_size() - kChunkIndexHeaderSize;
  source.planned(rest);
  unfetched = rest;
  std::string table;
  got = fetch_span(source, kChunkIndexHeaderSize, head.head_size(), table, error);
  if (got != IndexFetch::ok) return got;
  unfetched = 0;
  source.arrived(table.size());
  bytes += table;
  return read_chunk_index_head(bytes, head, error) ? IndexFetch::ok : IndexFetch::failed;
}

bool shares_coarse_chunk(const ChunkIndexHead& head, const std::vector<ChunkRecord>& records) {
  std::vector<CoarseChunk> chunks;
  if (!coarse_chunks_of(head.coarse_params, head.digest_size, records, chunks)) return true;
  std::vector<Digest> wanted;
  wanted.reserve(head.coarse.size());
  for (const CoarseEntry& entry : head.coarse) wanted.push_back(entry.digest);
  std::sort(wanted.begin(), wanted.end());
  return std::any_of(chunks.begin(), chunks.end(), [&wanted](const CoarseChunk& chunk) {
    return std::binary_search(wanted.begin(), wanted.end(), chunk.digest);
  });
}

bool SeedCoarseChunks::add(const ChunkIndexHead& head, std::uint32_t seed,
                           const std::vector<ChunkEntry>& fine) {
  CoarseGrouper grouper(head.coarse_params, head.digest_size);
  CoarseChunk done;
  bool ok = true;
  const auto keep = [&] {
    held_.push_back({done.digest, seed, done.count, done.first, done.length});
  };
  for (const ChunkEntry& entry : fine) {
    if (grouper.add(entry.length, entry.digest.data(), done, ok)) keep();
    if (!ok) return false;
  }
  if (grouper.finish(done, ok)) keep();
  if (!ok) return false;
  // Stable: of equal coarse chunks the one added first stays first.
  std::stable_sort(held_.begin(), held_.end(),
                   [](const Held& a, const Held& b) { return a.digest < b.digest; });
  return true;
}

const SeedCoarseChunks::Held* SeedCoarseChunks::find(const CoarseEntry& entry) const {
  const auto it = std::lower_bound(held_.begin(), held_.end(), entry.digest,
                                   [](const Held& h, const Digest& d) { return h.digest < d; });
  for (auto at = it; at != held_.end() && at->digest == entry.digest; ++at) {
    if (at->count == entry.count) return &*at;
  }
  return nullptr;
}

std::uint64_t SeedCoarseChunks::missing_bytes(const ChunkIndexHead& head) const {
  std::uint64_t held = 0;
  for (const CoarseEntry& entry : head.coarse) {
    if (const Held* found = find(entry)) held += found->length;
  }
  return held < head.file_size ? head.file_size - held : 0;
}

IndexFetch complete_index(const IndexSource& source, const ChunkIndexHead& head,
                          const SeedCoarseChunks& held,
                          const std::vector<std::vector<ChunkEntry>>& seeds_fine,
                          CompletedIndex& out, std::uint64_t& unfetched, std::string& error) {
  out = CompletedIndex{};
  unfetched = 0;
  const auto find_held = [&](const CoarseEntry& entry) -> const SeedCoarseChunks::Held* {
    const SeedCoarseChunks::Held* found = held.find(entry);
    if (found == nullptr || found->seed >= seeds_fine.size() ||
        found->first + found->count > seeds_fine[found->seed].size()) {
      return nullptr;
    }
    return found;
  };

  // The ranges of fine entries to fetch: runs of coarse chunks no seed holds.
  struct Span {
    std::size_t first = 0;  // coarse chunks first .. end - 1
    std::size_t end = 0;
  };
  std::vector<Span> spans;
  std::vector<ByteSpan> bytes;
  const std::size_t count = head.coarse.size();
  std::vector<const SeedCoarseChunks::Held*> found(count, nullptr);
  for (std::size_t k = 0; k < count; ++k) {
    found[k] = find_held(head.coarse[k]);
    if (found[k] != nullptr) continue;
    const bool joins = !spans.empty() && spans.back().end == k &&
                       head.fine_offset(k + 1) - bytes.back().offset <= kMaxEntrySpan;
    if (joins) {
      spans.back().end = k + 1;
      bytes.back().end = head.fine_offset(k + 1);
    } else {
      spans.push_back({k, k + 1});
      bytes.push_back({head.fine_offset(k), head.fine_offset(k + 1)});
    }
  }
  std::uint64_t planned = 0;
  for (const ByteSpan& b : bytes) planned += b.end - b.offset;
  source.planned(planned);
  unfetched = planned;
  out.ranges = spans.size();
  out.entry_bytes = planned;

  out.index = index_of_head(head);
  std::vector<ChunkEntry>& chunks = out.index.chunks;
  chunks.reserve(head.fine_count);
  RangePrefetch prefetch(*source.http, source.url, source.size, bytes, kFetchThreads, kFetchAhead,
                         source.cancel, source.limit);
  // The fine entries of span s, checked coarse chunk by coarse chunk; a
  // fetched span that does not check out is fetched once more.
  const auto add_span = [&](std::size_t s) -> IndexFetch {
    std::string data;
    bool ahead = prefetch.take(s, data);
    for (int attempt = 0;; ++attempt) {
      if (!ahead) {
        const IndexFetch got = fetch_span(source, bytes[s].offset, bytes[s].end, data, error);
        if (got != IndexFetch::ok) return got;
      }
      ahead = false;
      const std::size_t before = chunks.size();
      bool good = data.size() == bytes[s].end - bytes[s].offset;
      for (std::size_t k = spans[s].first; good && k < spans[s].end; ++k) {
        const std::uint64_t from = head.fine_offset(k) - bytes[s].offset;
        const std::uint64_t length = head.fine_offset(k + 1) - head.fine_offset(k);
        good =
            read_fine_entries(std::string_view(data).substr(from, length), head, k, chunks, error);
      }
      if (good) {
        unfetched -= data.size();
        source.arrived(data.size());
        out.coarse_fetched += spans[s].end - spans[s].first;
        return IndexFetch::ok;
      }
      chunks.resize(before);
      if (attempt + 1 >= 2) {
        if (error.empty()) error = "chunk index: a range of chunks came back with the wrong length";
        return IndexFetch::failed;
      }
      error.clear();
    }
  };
  std::size_t next_span = 0;
  for (std::size_t k = 0; k < count;) {
    if (source.cancel != nullptr && source.cancel->load()) {
      error = "cancelled";
      return IndexFetch::cancelled;
    }
    if (found[k] != nullptr) {
      const std::vector<ChunkEntry>& fine = seeds_fine[found[k]->seed];
      chunks.insert(chunks.end(), fine.begin() + static_cast<std::ptrdiff_t>(found[k]->first),
                    fine.begin() + static_cast<std::ptrdiff_t>(found[k]->first + found[k]->count));
      ++k;
      continue;
    }
    const IndexFetch got = add_span(next_span);
    if (got != IndexFetch::ok) return got;
    k = spans[next_span++].end;
  }
  std::uint64_t sum = 0;
  for (const ChunkEntry& entry : chunks) sum += entry.length;
  if (chunks.size() != head.fine_count || sum != head.file_size) {
    error = "chunk index: chunk lengths add up to " + std::to_string(sum) +
            " bytes, not the file size " + std::to_string(head.file_size);
    return IndexFetch::failed;
  }
  return IndexFetch::ok;
}

}  // namespace zrk
