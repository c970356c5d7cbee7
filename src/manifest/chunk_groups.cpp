#include "manifest/chunk_groups.h"

namespace zrk {

bool valid_coarse_params(const CoarseParams& p) {
  return p.minimum >= 1 && p.minimum <= p.average && p.average <= p.maximum &&
         p.maximum <= kMaxCoarseCount;
}

CoarseParams coarse_params() { return {12, 48, 192}; }

bool ends_coarse_chunk(const CoarseParams& params, std::uint32_t count,
                       const unsigned char* digest) {
  if (count >= params.maximum) return true;
  if (count < params.minimum) return false;
  const std::uint32_t key =
      static_cast<std::uint32_t>(digest[4]) | static_cast<std::uint32_t>(digest[5]) << 8 |
      static_cast<std::uint32_t>(digest[6]) << 16 | static_cast<std::uint32_t>(digest[7]) << 24;
  return key % params.average == 0;
}

bool CoarseGrouper::add(std::uint32_t length, const unsigned char* digest, CoarseChunk& done,
                        bool& ok) {
  ok = true;
  unsigned char le[4];
  for (int i = 0; i < 4; ++i) le[i] = static_cast<unsigned char>(length >> (8 * i));
  if (!sha_.update(le, 4) || !sha_.update(digest, digest_size_)) {
    ok = false;
    return false;
  }
  ++current_.count;
  current_.length += length;
  ++next_;
  if (!ends_coarse_chunk(params_, current_.count, digest)) return false;
  return close(done, ok);
}

bool CoarseGrouper::finish(CoarseChunk& done, bool& ok) {
  ok = true;
  return current_.count != 0 && close(done, ok);
}

bool CoarseGrouper::close(CoarseChunk& done, bool& ok) {
  unsigned char digest[kSha256Size];
  if (!sha_.finish(digest) || !sha_.reset()) {
    ok = false;
    return false;
  }
  done = current_;
  std::copy(digest, digest + kCoarseDigestSize, done.digest.begin());
  current_ = CoarseChunk{};
  current_.first = next_;
  return true;
}

bool coarse_chunks_of(const CoarseParams& params, std::size_t digest_size,
                      const std::vector<ChunkRecord>& records, std::vector<CoarseChunk>& out) {
  out.clear();
  CoarseGrouper grouper(params, digest_size);
  CoarseChunk done;
  bool ok = true;
  for (const ChunkRecord& record : records) {
    if (grouper.add(record.length, record.digest.data(), done, ok)) out.push_back(done);
    if (!ok) return false;
  }
  if (grouper.finish(done, ok)) out.push_back(done);
  return ok;
}

}  // namespace zrk
