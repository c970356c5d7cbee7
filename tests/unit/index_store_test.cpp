#include "update/index_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "manifest/chunk_index.h"
#include "manifest/chunker.h"
#include "support/sha256.h"

namespace zrk {
namespace {

using test::make_content;

// The published index of content.
std::string index_of(const std::string& content) {
  std::vector<ChunkRecord> records;
  std::string error;
  EXPECT_TRUE(cut_and_hash_memory(chunk_params_for(content.size()), kChunkDigestSize,
                                  reinterpret_cast<const unsigned char*>(content.data()),
                                  content.size(), records, error))
      << error;
  ChunkIndex made;
  EXPECT_TRUE(make_chunk_index(chunk_params_for(content.size()), coarse_params(), content.size(),
                               kChunkDigestSize, records, made));
  return write_chunk_index(made);
}

ChunkIndexRef ref_of(const std::string& index) {
  ChunkIndexRef ref;
  ref.sha256 = DigestText(sha256_hex(index));
  ref.size = index.size();
  return ref;
}

class IndexStoreTest : public test::EngineTest {};

// A kept index counts only when its bytes are the ones the manifest names,
// the strict reader takes them and it describes the file's size.
TEST_F(IndexStoreTest, AnIndexIsReadStrictly) {
  const std::string content = make_content(300000, 1);
  const std::string index = index_of(content);
  std::string flipped = index;
  flipped[flipped.size() - 1] = static_cast<char>(flipped.back() ^ 1);
  std::string malformed = index;
  malformed[7] = '9';  // another format version, under its own digest
  struct Case {
    const char* what;
    std::string bytes;
    ChunkIndexRef ref;
    std::uint64_t file_size;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"as published", index, ref_of(index), content.size(), ""},
      {"a changed byte", flipped, ref_of(index), content.size(),
       "the chunk index does not match its digest"},
      {"cut short", index.substr(0, index.size() - 1), ref_of(index), content.size(),
       "the chunk index does not match its digest"},
      {"not an index of this format", malformed, ref_of(malformed), content.size(),
       "chunk index: "},
      {"of another file size", index, ref_of(index), content.size() + 1,
       "chunk index: it describes 300000 bytes, not the file's 300001"},
  };
  const std::wstring path = layout().stored_index_path(std::string(64, 'a'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_bytes(path, c.bytes);
    ChunkIndex out;
    std::string error;
    const bool loaded = load_chunk_index(path, c.ref, c.file_size, out, error);
    EXPECT_EQ(loaded, std::string(c.error).empty()) << error;
    if (loaded) {
      EXPECT_EQ(out.file_size, content.size());
      EXPECT_GT(out.chunks.size(), 10u);
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
  ChunkIndex out;
  std::string error;
  EXPECT_FALSE(load_chunk_index(layout().stored_index_path(std::string(64, 'b')), ref_of(index),
                                content.size(), out, error));
  EXPECT_EQ(error, "the chunk index cannot be read");
}

// After a release is recorded the indexes of its files are in the store,
// whether staged in this run or kept from an earlier one, and nothing else
// of the store's own.
TEST_F(IndexStoreTest, KeepsTheIndexesOfTheInstalledFilesOnly) {
  const std::string staged = index_of(make_content(200000, 2));
  const std::string kept = index_of(make_content(200000, 3));
  const std::string old = index_of(make_content(200000, 4));
  const std::string unrelated_blob = make_content(100, 5);
  Manifest manifest;
  ManifestFile a = test::manifest_file("a.pak", make_content(200000, 2));
  a.chunks = ref_of(staged);
  ManifestFile b = test::manifest_file("b.pak", make_content(200000, 3));
  b.chunks = ref_of(kept);
  ManifestFile same_as_a = test::manifest_file("copy/a.pak", make_content(200000, 2));
  same_as_a.chunks = ref_of(staged);
  manifest.files = {a, b, same_as_a, test::manifest_file("plain.txt", "no index")};

  const std::string staged_sha = sha256_hex(staged);
  const std::string kept_sha = sha256_hex(kept);
  const std::string old_sha = sha256_hex(old);
  test::write_bytes(blob(staged_sha), staged);
  test::write_bytes(blob(sha256_hex(unrelated_blob)), unrelated_blob);
  test::write_bytes(layout().stored_index_path(kept_sha), kept);
  test::write_bytes(layout().stored_index_path(old_sha), old);
  const std::wstring foreign = join_path(layout().indexes_dir, L"notes.txt");
  test::write_bytes(foreign, "a player's file");

  keep_installed_indexes(layout(), manifest);

  EXPECT_EQ(test::read_bytes(layout().stored_index_path(staged_sha)), staged);
  EXPECT_FALSE(test::exists(blob(staged_sha)));
  EXPECT_EQ(test::read_bytes(layout().stored_index_path(kept_sha)), kept);
  EXPECT_FALSE(test::exists(layout().stored_index_path(old_sha)));
  EXPECT_TRUE(test::exists(foreign));
  // A staged blob that is not an index of the release stays for the staging rules.
  EXPECT_TRUE(test::exists(blob(sha256_hex(unrelated_blob))));
  EXPECT_TRUE(logged("chunk indexes of installed files: 1 kept, 1 no longer needed"));

  // A release without indexes empties the store of its own names.
  keep_installed_indexes(layout(), Manifest());
  EXPECT_FALSE(test::exists(layout().stored_index_path(staged_sha)));
  EXPECT_FALSE(test::exists(layout().stored_index_path(kept_sha)));
  EXPECT_TRUE(test::exists(foreign));
}

}  // namespace
}  // namespace zrk
