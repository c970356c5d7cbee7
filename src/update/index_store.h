// The chunk indexes of installed files, kept in the state folder
// (indexes/<digest>) once the file each describes is installed, so that a
// later delta knows the chunks of an unchanged installed file without reading
// it. Nothing read from here is trusted as it stands: an index counts only
// when its bytes hash to its digest, the strict reader accepts it and it
// describes a file of the size the manifest lists.
//
// Blocking file I/O; the store is changed on the worker thread only, read by
// any.
#pragma once

#include <cstdint>
#include <string>

#include "manifest/chunk_index.h"
#include "manifest/manifest.h"
#include "update/install_layout.h"

namespace zrk {

// Reads the index `ref` names from the file at path for a file of file_size
// bytes. False with a one-line error naming the cause, e.g. "the stored chunk
// index does not match its digest".
[[nodiscard]] bool load_chunk_index(const std::wstring& path, const ChunkIndexRef& ref,
                                    std::uint64_t file_size, ChunkIndex& out, std::string& error);

// After `manifest` is recorded as installed: the staged index of each of its
// files that names one moves from the blob folder into the store (a rename,
// so a crash leaves it in one place or the other), then every stored index
// that no file of `manifest` names is deleted. Names that are not digests are
// left alone. Failures are logged; the store only saves downloads.
void keep_installed_indexes(const InstallLayout& layout, const Manifest& manifest);

}  // namespace zrk
