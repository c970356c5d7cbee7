#include "manifest/chunk_index.h"

#include <algorithm>
#include <cstring>

namespace zrk {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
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

}  // namespace

ChunkIndex make_chunk_index(const ChunkParams& params, std::uint64_t file_size,
                            std::size_t digest_size, const std::vector<ChunkRecord>& records) {
  ChunkIndex index;
  index.params = params;
  index.file_size = file_size;
  index.digest_size = digest_size;
  index.chunks.reserve(records.size());
  for (const ChunkRecord& record : records) {
    ChunkEntry entry;
    entry.length = record.length;
    std::copy(record.digest.begin(), record.digest.begin() + digest_size, entry.digest.begin());
    index.chunks.push_back(entry);
  }
  return index;
}

std::string write_chunk_index(const ChunkIndex& index) {
  std::string out(kChunkIndexMagic, sizeof kChunkIndexMagic);
  out.reserve(kChunkIndexHeaderSize + index.chunks.size() * (4 + index.digest_size));
  put_u32(out, index.params.minimum);
  put_u32(out, index.params.average);
  put_u32(out, index.params.maximum);
  put_u64(out, index.file_size);
  put_u32(out, static_cast<std::uint32_t>(index.chunks.size()));
  out += static_cast<char>(index.digest_size);
  for (const ChunkEntry& entry : index.chunks) {
    put_u32(out, entry.length);
    out.append(reinterpret_cast<const char*>(entry.digest.data()), index.digest_size);
  }
  return out;
}

bool read_chunk_index(std::string_view bytes, ChunkIndex& out, std::string& error) {
  out = ChunkIndex{};
  if (bytes.size() > kMaxChunkIndexSize) return fail(error, "larger than 64 MiB");
  if (bytes.size() < sizeof kChunkIndexMagic ||
      std::memcmp(bytes.data(), kChunkIndexMagic, sizeof kChunkIndexMagic) != 0) {
    return fail(error, "does not start with \"ZRKCHNK1\" (not an index, or an unknown version)");
  }
  if (bytes.size() < kChunkIndexHeaderSize) return fail(error, "header cut short");
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + sizeof kChunkIndexMagic;
  ChunkParams params;
  params.minimum = static_cast<std::uint32_t>(get_le(at, 4));
  params.average = static_cast<std::uint32_t>(get_le(at + 4, 4));
  params.maximum = static_cast<std::uint32_t>(get_le(at + 8, 4));
  const std::uint64_t file_size = get_le(at + 12, 8);
  const std::uint64_t count = get_le(at + 20, 4);
  const std::size_t digest_size = at[24];
  at += 25;
  if (!valid_chunk_params(params)) {
    return fail(error, "invalid chunk lengths (minimum " + num(params.minimum) + ", average " +
                           num(params.average) + ", maximum " + num(params.maximum) + ")");
  }
  if (digest_size < kMinChunkDigestSize || digest_size > kMaxChunkDigestSize) {
    return fail(error, "digest length " + num(digest_size) + " is not 16 to 32");
  }
  const std::uint64_t body = bytes.size() - kChunkIndexHeaderSize;
  const std::uint64_t needed = count * (4 + digest_size);
  if (body < needed) {
    return fail(error, num(count) + " chunks need " + num(needed) + " bytes, only " + num(body) +
                           " follow the header");
  }
  if (body > needed) {
    const std::uint64_t extra = body - needed;
    return fail(error, num(extra) + (extra == 1 ? " byte" : " bytes") + " after the last chunk");
  }
  out.chunks.resize(count);
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    ChunkEntry& entry = out.chunks[i];
    entry.length = static_cast<std::uint32_t>(get_le(at, 4));
    std::memcpy(entry.digest.data(), at + 4, digest_size);
    at += 4 + digest_size;
    if (entry.length == 0) return fail(error, "chunk " + num(i) + " is empty");
    if (entry.length > params.maximum) {
      return fail(error, "chunk " + num(i) + " is longer than the maximum");
    }
    if (entry.length < params.minimum && i + 1 != count) {
      return fail(error, "chunk " + num(i) + " is shorter than the minimum and not the last");
    }
    sum += entry.length;
  }
  if (sum != file_size) {
    return fail(error, "chunk lengths add up to " + num(sum) + " bytes, not the file size " +
                           num(file_size));
  }
  out.params = params;
  out.file_size = file_size;
  out.digest_size = digest_size;
  return true;
}

bool read_published_chunk_index(std::string_view bytes, ChunkIndex& out, std::string& error) {
  if (!read_chunk_index(bytes, out, error)) return false;
  const ChunkParams expected = chunk_params_for(out.file_size);
  const auto lengths = [](const ChunkParams& p) {
    return num(p.minimum) + "/" + num(p.average) + "/" + num(p.maximum);
  };
  if (out.params.minimum != expected.minimum || out.params.average != expected.average ||
      out.params.maximum != expected.maximum) {
    return fail(error, "chunk lengths " + lengths(out.params) + " are not the publisher's " +
                           lengths(expected) + " for a file of " + num(out.file_size) + " bytes");
  }
  if (out.digest_size != kChunkDigestSize) {
    return fail(error, "digest length " + num(out.digest_size) + " is not the publisher's " +
                           num(kChunkDigestSize));
  }
  return true;
}

}  // namespace zrk
