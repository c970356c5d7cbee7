// Reading a manifest's "files" list: each entry's own checks (a long list
// in slices on several threads), then the duplicate check, in the order that
// decides which message a broken list gets. Internal to the manifest reader.
#pragma once

#include <cstdint>
#include <string>

#include "manifest/json.h"
#include "manifest/manifest.h"
#include "manifest/path_set.h"

namespace zrk {

// Fills out.files from root's "files" and adds their identities to keys
// (made over out.files for as many entries); size_sum receives the sum of
// their sizes. False with the message of the first failure otherwise.
[[nodiscard]] bool read_files(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                              PathSet& keys, std::uint64_t& size_sum, std::string& error);

}  // namespace zrk
