#include "manifest/chunk_index.h"

#include <algorithm>
#include <cstring>

#include "support/sha256.h"

namespace zrk {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t get_le(const unsigned char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

bool fail(std::string& error, const std::string& text) {
  error = "chunk index: " + text;
  return false;
}

std::string num(std::uint64_t value) { return std::to_string(value); }

std::string lengths_text(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return num(a) + "/" + num(b) + "/" + num(c);
}

const unsigned char* bytes_of(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

bool sha256_of(std::string_view bytes, unsigned char* out) {
  Sha256 sha;
  return sha.update(bytes.data(), bytes.size()) && sha.finish(out);
}

void write_header(std::string& out, const ChunkParams& params, const CoarseParams& coarse,
                  std::uint64_t file_size, std::uint64_t fine_count, std::uint64_t coarse_count,
                  std::size_t digest_size) {
  out.assign(kChunkIndexMagic, sizeof kChunkIndexMagic);
  put_u32(out, params.minimum);
  put_u32(out, params.average);
  put_u32(out, params.maximum);
  put_u32(out, coarse.minimum);
  put_u32(out, coarse.average);
  put_u32(out, coarse.maximum);
  put_u64(out, file_size);
  put_u32(out, static_cast<std::uint32_t>(fine_count));
  put_u32(out, static_cast<std::uint32_t>(coarse_count));
  out += static_cast<char>(digest_size);
}

}  // namespace

ChunkIndex index_of_head(const ChunkIndexHead& head) {
  ChunkIndex index;
  index.params = head.params;
  index.coarse_params = head.coarse_params;
  index.file_size = head.file_size;
  index.digest_size = head.digest_size;
  index.coarse = head.coarse;
  return index;
}

bool make_chunk_index(const ChunkParams& params, const CoarseParams& coarse,
                      std::uint64_t file_size, std::size_t digest_size,
                      const std::vector<ChunkRecord>& records, ChunkIndex& out) {
  out = ChunkIndex{};
  out.params = params;
  out.coarse_params = coarse;
  out.file_size = file_size;
  out.digest_size = digest_size;
  out.chunks.reserve(records.size());
  for (const ChunkRecord& record : records) {
    ChunkEntry entry;
    entry.length = record.length;
    std::copy(record.digest.begin(), record.digest.begin() + digest_size, entry.digest.begin());
    out.chunks.push_back(entry);
  }
  CoarseGrouper grouper(coarse, digest_size);
  CoarseChunk done;
  bool ok = true;
  const auto keep = [&out](const CoarseChunk& chunk) {
    out.coarse.push_back({chunk.count, chunk.digest});
  };
  for (const ChunkEntry& entry : out.chunks) {
    if (grouper.add(entry.length, entry.digest.data(), done, ok)) keep(done);
    if (!ok) return false;
  }
  if (grouper.finish(done, ok)) keep(done);
  return ok;
}

std::string write_chunk_index(const ChunkIndex& index) {
  std::string out;
  write_header(out, index.params, index.coarse_params, index.file_size, index.chunks.size(),
               index.coarse.size(), index.digest_size);
  out.reserve(kChunkIndexHeaderSize + index.coarse.size() * kCoarseEntrySize + kHeadDigestSize +
              index.chunks.size() * (4 + index.digest_size));
  for (const CoarseEntry& entry : index.coarse) {
    put_u16(out, entry.count);
    out.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
  }
  unsigned char digest[kSha256Size];
  if (!sha256_of(out, digest)) return {};
  out.append(reinterpret_cast<const char*>(digest), sizeof digest);
  const bool short_lengths = fine_length_size(index.params.maximum) == 2;
  for (const ChunkEntry& entry : index.chunks) {
    if (short_lengths) {
      put_u16(out, entry.length);
    } else {
      put_u32(out, entry.length);
    }
    out.append(reinterpret_cast<const char*>(entry.digest.data()), index.digest_size);
  }
  return out;
}

bool read_chunk_index_header(std::string_view bytes, ChunkIndexHead& out, std::string& error) {
  out = ChunkIndexHead{};
  if (bytes.size() < sizeof kChunkIndexMagic ||
      std::memcmp(bytes.data(), kChunkIndexMagic, sizeof kChunkIndexMagic) != 0) {
    return fail(error, "does not start with \"ZRKCHNK2\" (not an index, or an unknown version)");
  }
  if (bytes.size() < kChunkIndexHeaderSize) return fail(error, "header cut short");
  const unsigned char* at = bytes_of(bytes) + sizeof kChunkIndexMagic;
  ChunkParams params;
  params.minimum = static_cast<std::uint32_t>(get_le(at, 4));
  params.average = static_cast<std::uint32_t>(get_le(at + 4, 4));
  params.maximum = static_cast<std::uint32_t>(get_le(at + 8, 4));
  CoarseParams coarse;
  coarse.minimum = static_cast<std::uint32_t>(get_le(at + 12, 4));
  coarse.average = static_cast<std::uint32_t>(get_le(at + 16, 4));
  coarse.maximum = static_cast<std::uint32_t>(get_le(at + 20, 4));
  const std::uint64_t file_size = get_le(at + 24, 8);
  const std::uint64_t fine_count = get_le(at + 32, 4);
  const std::uint64_t coarse_count = get_le(at + 36, 4);
  const std::size_t digest_size = at[40];
  if (!valid_chunk_params(params)) {
    return fail(error, "invalid chunk lengths (minimum " + num(params.minimum) + ", average " +
                           num(params.average) + ", maximum " + num(params.maximum) + ")");
  }
  if (!valid_coarse_params(coarse)) {
    return fail(error, "invalid coarse chunk counts (minimum " + num(coarse.minimum) +
                           ", average " + num(coarse.average) + ", maximum " + num(coarse.maximum) +
                           ")");
  }
  if (digest_size < kMinChunkDigestSize || digest_size > kMaxChunkDigestSize) {
    return fail(error, "digest length " + num(digest_size) + " is not 8 to 16");
  }
  // Counts that cannot describe the file are refused before anything is
  // fetched or held for them.
  if (fine_count > file_size || (fine_count == 0) != (file_size == 0) ||
      (fine_count > 0 && ((fine_count - 1) * params.minimum >= file_size ||
                          fine_count * params.maximum < file_size))) {
    return fail(error,
                num(fine_count) + " chunks cannot make a file of " + num(file_size) + " bytes");
  }
  if (coarse_count > fine_count || (coarse_count == 0) != (fine_count == 0) ||
      coarse_count * coarse.maximum < fine_count) {
    return fail(error,
                num(coarse_count) + " coarse chunks cannot hold " + num(fine_count) + " chunks");
  }
  out.params = params;
  out.coarse_params = coarse;
  out.file_size = file_size;
  out.fine_count = fine_count;
  out.coarse_count = coarse_count;
  out.digest_size = digest_size;
  if (out.total_size() > kMaxChunkIndexSize) return fail(error, "larger than 64 MiB");
  return true;
}

bool read_chunk_index_head(std::string_view bytes, ChunkIndexHead& out, std::string& error) {
  if (bytes.size() > kMaxChunkIndexSize) return fail(error, "larger than 64 MiB");
  if (!read_chunk_index_header(bytes, out, error)) return false;
  const std::uint64_t count = out.coarse_count;
  const std::uint64_t table = count * kCoarseEntrySize;
  const std::uint64_t needed = table + kHeadDigestSize;
  const std::uint64_t body = bytes.size() - kChunkIndexHeaderSize;
  if (body != needed) {
    return fail(error, num(count) + " coarse chunks need " + num(needed) + " bytes, " + num(body) +
                           " follow the header");
  }
  unsigned char digest[kSha256Size];
  if (!sha256_of(bytes.substr(0, kChunkIndexHeaderSize + table), digest)) {
    return fail(error, "SHA-256 is unavailable");
  }
  if (std::memcmp(digest, bytes.data() + kChunkIndexHeaderSize + table, kSha256Size) != 0) {
    return fail(error, "the head does not match its digest");
  }
  const unsigned char* at = bytes_of(bytes) + kChunkIndexHeaderSize;
  out.coarse.resize(count);
  out.first_fine.assign(count + 1, 0);
  std::uint64_t sum = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    CoarseEntry& entry = out.coarse[k];
    entry.count = static_cast<std::uint32_t>(get_le(at, 2));
    std::memcpy(entry.digest.data(), at + 2, kCoarseDigestSize);
    at += kCoarseEntrySize;
    if (entry.count == 0 || entry.count > out.coarse_params.maximum) {
      return fail(error, "coarse chunk " + num(k) + " holds " + num(entry.count) +
                             " chunks, not 1 to the maximum");
    }
    if (entry.count < out.coarse_params.minimum && k + 1 != count) {
      return fail(error, "coarse chunk " + num(k) +
                             " holds fewer than the minimum and is not "
                             "the last");
    }
    sum += entry.count;
    out.first_fine[k + 1] = sum;
  }
  if (sum != out.fine_count) {
    return fail(error, "coarse chunks hold " + num(sum) + " chunks, not the " +
                           num(out.fine_count) + " of the header");
  }
  return true;
}

bool read_fine_entries(std::string_view bytes, const ChunkIndexHead& head, std::size_t k,
                       std::vector<ChunkEntry>& out, std::string& error) {
  const CoarseEntry& coarse = head.coarse[k];
  const std::uint64_t entry_size = head.fine_entry_size();
  if (bytes.size() != coarse.count * entry_size) {
    return fail(error, "coarse chunk " + num(k) + " needs " + num(coarse.count * entry_size) +
                           " bytes of chunks, not " + num(bytes.size()));
  }
  const bool last_coarse = k + 1 == head.coarse.size();
  const unsigned char* at = bytes_of(bytes);
  CoarseGrouper grouper(head.coarse_params, head.digest_size);
  CoarseChunk done;
  const std::size_t start = out.size();
  for (std::uint32_t i = 0; i < coarse.count; ++i) {
    ChunkEntry entry;
    const int length_size = static_cast<int>(fine_length_size(head.params.maximum));
    entry.length = static_cast<std::uint32_t>(get_le(at, length_size));
    std::memcpy(entry.digest.data(), at + length_size, head.digest_size);
    at += entry_size;
    const std::uint64_t fine = head.first_fine[k] + i;
    if (entry.length == 0) return fail(error, "chunk " + num(fine) + " is empty");
    if (entry.length > head.params.maximum) {
      return fail(error, "chunk " + num(fine) + " is longer than the maximum");
    }
    if (entry.length < head.params.minimum && fine + 1 != head.fine_count) {
      return fail(error, "chunk " + num(fine) + " is shorter than the minimum and not the last");
    }
    bool ok = true;
    const bool ends = grouper.add(entry.length, entry.digest.data(), done, ok);
    if (!ok) return fail(error, "SHA-256 is unavailable");
    const bool last = i + 1 == coarse.count;
    if (ends != last && !(last && last_coarse)) {
      return fail(error, "coarse chunk " + num(k) + " does not end where its chunks say");
    }
    out.push_back(entry);
  }
  bool ok = true;
  if (!done.count && !grouper.finish(done, ok)) {
    return fail(error, ok ? "coarse chunk " + num(k) + " is empty" : "SHA-256 is unavailable");
  }
  if (done.digest != coarse.digest) {
    out.resize(start);
    return fail(error, "the chunks of coarse chunk " + num(k) + " do not match its digest");
  }
  return true;
}

bool read_chunk_index(std::string_view bytes, ChunkIndex& out, std::string& error) {
  out = ChunkIndex{};
  if (bytes.size() > kMaxChunkIndexSize) return fail(error, "larger than 64 MiB");
  ChunkIndexHead head;
  if (!read_chunk_index_header(bytes, head, error)) return false;
  const std::uint64_t coarse_count = head.coarse_count;
  const std::uint64_t head_size = head.head_size();
  const std::uint64_t needed = head.total_size();
  if (bytes.size() < needed) {
    return fail(error, num(head.fine_count) + " chunks in " + num(coarse_count) +
                           " coarse chunks need " + num(needed) + " bytes, only " +
                           num(bytes.size()) + " are there");
  }
  if (bytes.size() > needed) {
    const std::uint64_t extra = bytes.size() - needed;
    return fail(error, num(extra) + (extra == 1 ? " byte" : " bytes") + " after the last chunk");
  }
  if (!read_chunk_index_head(bytes.substr(0, head_size), head, error)) return false;
  out = index_of_head(head);
  out.chunks.reserve(head.fine_count);
  for (std::size_t k = 0; k < head.coarse.size(); ++k) {
    const std::uint64_t from = head.fine_offset(k);
    const std::uint64_t length = head.coarse[k].count * head.fine_entry_size();
    if (!read_fine_entries(bytes.substr(from, length), head, k, out.chunks, error)) return false;
  }
  std::uint64_t sum = 0;
  for (const ChunkEntry& entry : out.chunks) sum += entry.length;
  if (sum != head.file_size) {
    return fail(error, "chunk lengths add up to " + num(sum) + " bytes, not the file size " +
                           num(head.file_size));
  }
  return true;
}

bool check_published_params(const ChunkIndexHead& head, std::string& error) {
  const ChunkParams expected = chunk_params_for(head.file_size);
  const ChunkParams& p = head.params;
  if (p.minimum != expected.minimum || p.average != expected.average ||
      p.maximum != expected.maximum) {
    return fail(error, "chunk lengths " + lengths_text(p.minimum, p.average, p.maximum) +
                           " are not the publisher's " +
                           lengths_text(expected.minimum, expected.average, expected.maximum) +
                           " for a file of " + num(head.file_size) + " bytes");
  }
  const CoarseParams want = coarse_params();
  const CoarseParams& c = head.coarse_params;
  if (c.minimum != want.minimum || c.average != want.average || c.maximum != want.maximum) {
    return fail(error, "coarse chunk counts " + lengths_text(c.minimum, c.average, c.maximum) +
                           " are not the publisher's " +
                           lengths_text(want.minimum, want.average, want.maximum));
  }
  if (head.digest_size != kChunkDigestSize) {
    return fail(error, "digest length " + num(head.digest_size) + " is not the publisher's " +
                           num(kChunkDigestSize));
  }
  return true;
}

bool read_published_chunk_index(std::string_view bytes, ChunkIndex& out, std::string& error) {
  if (!read_chunk_index(bytes, out, error)) return false;
  ChunkIndexHead head;
  head.params = out.params;
  head.coarse_params = out.coarse_params;
  head.file_size = out.file_size;
  head.digest_size = out.digest_size;
  return check_published_params(head, error);
}

}  // namespace zrk
