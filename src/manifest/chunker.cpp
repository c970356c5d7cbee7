#include "manifest/chunker.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "support/file_handle.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {

namespace {

// The gear table is part of the index format: changing it moves every cut.
// Its 256 values are the first outputs of splitmix64 seeded with the index's
// magic read as a big-endian number.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x5A524B43484E4B31ull;  // "ZRKCHNK1", the first index version
  for (std::uint64_t& value : table) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear_table();

// The hash shifts one bit per byte, so its top bits depend on the last 64
// bytes alone: masks of top bits make a cut depend on nothing older.
constexpr std::uint64_t top_bits(unsigned count) { return count == 0 ? 0 : ~0ull << (64 - count); }

constexpr unsigned kHashWindow = 64;

// Average chunk length before the file-size rule doubles it.
constexpr std::uint32_t kBaseAverage = 2u << 10;
// At most this many chunks per file on average.
constexpr std::uint64_t kTargetChunks = 1ull << 21;

constexpr std::size_t kReadBlock = 4u << 20;

}  // namespace

bool valid_chunk_params(const ChunkParams& p) {
  return p.minimum >= kMinChunkLength && p.minimum <= p.average && p.average <= p.maximum &&
         p.maximum <= kMaxChunkLength && std::has_single_bit(p.average);
}

ChunkParams chunk_params_for(std::uint64_t file_size) {
  std::uint32_t average = kBaseAverage;
  while (average < kMaxChunkLength / 8 && file_size / average > kTargetChunks) average *= 2;
  return {average / 4, average, average * 8};
}

Chunker::Chunker(const ChunkParams& params)
    : minimum_(params.minimum), average_(params.average), maximum_(params.maximum) {
  const unsigned bits = static_cast<unsigned>(std::countr_zero(params.average));
  mask_small_ = top_bits(std::min(bits + 2, 63u));
  mask_large_ = top_bits(bits > 2 ? bits - 2 : 0);
}

std::size_t Chunker::scan(const unsigned char* data, std::size_t size, bool& cut) {
  cut = false;
  std::size_t i = 0;
  // Bytes before the hash window of the minimum length decide nothing.
  const std::uint64_t hash_start = minimum_ - kHashWindow;
  if (length_ < hash_start) {
    const std::size_t skip =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, hash_start - length_));
    i = skip;
    length_ += skip;
  }
  for (; i < size; ++i) {
    hash_ = (hash_ << 1) + kGear[data[i]];
    ++length_;
    if (length_ < minimum_) continue;
    const std::uint64_t mask = length_ < average_ ? mask_small_ : mask_large_;
    if ((hash_ & mask) == 0 || length_ >= maximum_) {
      cut = true;
      length_ = 0;
      hash_ = 0;
      return i + 1;
    }
  }
  return size;
}

std::vector<std::uint32_t> chunk_lengths(const ChunkParams& params, const unsigned char* data,
                                         std::size_t size) {
  std::vector<std::uint32_t> out;
  Chunker chunker(params);
  std::size_t at = 0;
  while (at < size) {
    bool cut = false;
    const std::uint64_t before = chunker.pending();
    const std::size_t used = chunker.scan(data + at, size - at, cut);
    at += used;
    if (cut || at == size) out.push_back(static_cast<std::uint32_t>(before + used));
  }
  return out;
}

namespace {

// Turns a stream given in pieces into hashed chunk records.
class ChunkHasher {
 public:
  ChunkHasher(const ChunkParams& params, std::size_t digest_size, std::vector<ChunkRecord>& out)
      : chunker_(params), digest_size_(digest_size), out_(out) {}

  bool add(const unsigned char* data, std::size_t size, std::string& error) {
    while (size > 0) {
      bool cut = false;
      const std::size_t used = chunker_.scan(data, size, cut);
      if (!sha_.update(data, used)) return hash_failed(error);
      length_ += used;
      if (cut && !close_chunk(error)) return false;
      data += used;
      size -= used;
    }
    return true;
  }

  bool finish(std::string& error) { return length_ == 0 || close_chunk(error); }

 private:
  bool close_chunk(std::string& error) {
    unsigned char digest[kSha256Size];
    if (!sha_.finish(digest) || !sha_.reset()) return hash_failed(error);
    ChunkRecord record;
    record.offset = offset_;
    record.length = static_cast<std::uint32_t>(length_);
    std::copy(digest, digest + digest_size_, record.digest.begin());
    out_.push_back(record);
    offset_ += length_;
    length_ = 0;
    return true;
  }

  static bool hash_failed(std::string& error) {
    error = "SHA-256 is unavailable";
    return false;
  }

  Chunker chunker_;
  std::size_t digest_size_;
  std::vector<ChunkRecord>& out_;
  Sha256 sha_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

bool check_arguments(const ChunkParams& params, std::size_t digest_size, std::string& error) {
  if (!valid_chunk_params(params)) {
    error = "invalid chunk lengths";
    return false;
  }
  if (digest_size == 0 || digest_size > kSha256Size) {
    error = "invalid chunk digest length";
    return false;
  }
  return true;
}

}  // namespace

bool cut_and_hash_memory(const ChunkParams& params, std::size_t digest_size,
                         const unsigned char* data, std::size_t size, std::vector<ChunkRecord>& out,
                         std::string& error) {
  out.clear();
  if (!check_arguments(params, digest_size, error)) return false;
  ChunkHasher hasher(params, digest_size, out);
  return hasher.add(data, size, error) && hasher.finish(error);
}

bool cut_and_hash_stream(const ChunkReader& read, const ChunkParams& params,
                         std::size_t digest_size, std::vector<ChunkRecord>& out, std::string& error,
                         const ChunkProgress& progress) {
  out.clear();
  if (!check_arguments(params, digest_size, error)) return false;
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
  ChunkHasher hasher(params, digest_size, out);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (!read(buffer.get(), kReadBlock, got, error)) return false;
    if (got == 0) break;
    if (!hasher.add(buffer.get(), got, error)) return false;
    total += got;
    if (progress && !progress(total)) {
      error = "cancelled";
      return false;
    }
  }
  return hasher.finish(error);
}

bool cut_and_hash_file(const std::wstring& path, const ChunkParams& params, std::size_t digest_size,
                       std::vector<ChunkRecord>& out, std::string& error,
                       const ChunkProgress& progress) {
  out.clear();
  if (!check_arguments(params, digest_size, error)) return false;
  FileHandle file;
  if (!file.open_read(path, true)) {
    error = "cannot open \"" + to_utf8(path) + "\": " + error_text(file.last_error());
    return false;
  }
  auto read = [&](unsigned char* buffer, std::size_t capacity, std::size_t& got, std::string& why) {
    if (file.read(buffer, capacity, got)) return true;
    why = "cannot read \"" + to_utf8(path) + "\": " + error_text(file.last_error());
    return false;
  };
  return cut_and_hash_stream(read, params, digest_size, out, error, progress);
}

}  // namespace zrk
