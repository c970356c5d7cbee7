// The managed-path rules applied to where a path really leads. A folder link
// inside the install folder is allowed, so "maps/x.ini" may lead into Saved,
// into the state folder or onto the launcher: the rules judged only the
// text. Blocking file I/O (one resolution per folder); worker thread.
#pragma once

#include <map>
#include <string>
#include <unordered_set>

#include "manifest/manifest.h"

#include "update/install_layout.h"

namespace zrk {

class ResolvedPaths {
 public:
  // release: the release being installed, whose files a path must not lead
  // to under another name; null for none.
  ResolvedPaths(const InstallLayout& layout, std::wstring own_name,
                const Manifest* release = nullptr);

  // True when the manifest path leads where it is written, or to another path
  // that the managed-path rules allow. False when it leads into Saved, the
  // state folder, onto a launcher file, onto another file of the release,
  // outside the install folder or cannot
  // be resolved; `where` then holds where it leads ('/' form below the install
  // folder, the full path outside it, the path itself when it cannot be
  // resolved) and `reason` why that is refused.
  [[nodiscard]] bool allowed(const std::string& path, std::string& where, std::string& reason);

 private:
  const InstallLayout& layout_;
  std::wstring own_name_;
  std::wstring root_;                             // the install folder resolved
  std::map<std::wstring, std::wstring> folders_;  // folder as written -> resolved
  std::unordered_set<std::wstring> release_;      // path identities of its files
};

}  // namespace zrk
