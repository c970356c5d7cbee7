#include "update/index_store.h"

#include <string>
#include <unordered_set>

#include "support/fs.h"
#include "support/log.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {

bool load_chunk_index(const std::wstring& path, const ChunkIndexRef& ref, std::uint64_t file_size,
                      ChunkIndex& out, std::string& error) {
  std::string bytes;
  if (!read_file(path, bytes, ref.size)) {
    error = "the chunk index cannot be read";
    return false;
  }
  if (bytes.size() != ref.size || sha256_hex(bytes) != ref.sha256.view()) {
    error = "the chunk index does not match its digest";
    return false;
  }
  if (!read_published_chunk_index(bytes, out, error)) return false;
  if (out.file_size != file_size) {
    error = "chunk index: it describes " + std::to_string(out.file_size) +
            " bytes, not the file's " + std::to_string(file_size);
    return false;
  }
  return true;
}

void keep_installed_indexes(const InstallLayout& layout, const Manifest& manifest) {
  std::unordered_set<std::wstring> named;
  for (const ManifestFile& file : manifest.files) {
    if (file.chunks.present()) named.insert(from_utf8(std::string(file.chunks.sha256.view())));
  }
  if (!named.empty() && !make_own_folder(layout.indexes_dir)) {
    log_write("the chunk index folder cannot be made: no chunk index is kept");
    return;
  }
  unsigned kept = 0;
  for (const std::wstring& name : named) {
    const std::wstring stored = join_path(layout.indexes_dir, name);
    const std::wstring staged = join_path(layout.blobs_dir, name);
    if (is_file(stored) || !is_file(staged)) continue;
    std::uint32_t code = 0;
    if (move_file(staged, stored, code)) {
      ++kept;
    } else {
      log_write("the chunk index %s cannot be kept: %s", to_utf8(name).c_str(),
                error_text(code).c_str());
    }
  }
  unsigned pruned = 0;
  // Only digest names are the store's own; a link in place of one is removed
  // as the link.
  const bool cleared = delete_own_files(layout.indexes_dir, [&](const std::wstring& name) {
    const bool drop = name.size() == 64 && is_sha256_hex(to_utf8(name)) && named.count(name) == 0;
    if (drop) ++pruned;
    return drop;
  });
  if (!cleared) log_write("stored chunk indexes no file needs could not all be deleted");
  if (kept != 0 || pruned != 0) {
    log_write("chunk indexes of installed files: %u kept, %u no longer needed", kept, pruned);
  }
}

}  // namespace zrk
