// The gate for every path a manifest may manage (files, remove entries, exe).
//
// Judges the text alone (no file-system access), any thread. The path is
// UTF-8 with '/' as the only separator, relative to the install folder.
#pragma once

#include <string>
#include <string_view>

namespace zrk {

// True when path may be written, replaced or deleted by an update. Otherwise
// false and message holds the bare rule text, e.g. "invalid character".
// own_name is the final component of the running launcher's executable path
// (empty when unknown); it is protected like the launcher's fixed names.
[[nodiscard]] bool check_managed_path(std::string_view path, const std::wstring& own_name,
                                      std::string& message);

}  // namespace zrk
