// The decisions of a release, apart from its I/O: the remove list, whether
// anything changed, and the per-file differences to report. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manifest/manifest.h"

namespace zrk::publish {

// The paths of `previous` (its files, then its own remove entries, so that
// players who skipped a release lose those files too) that `next` no longer
// lists, by the launcher's path identity, each once, in that order.
std::vector<ManifestFile> removed_paths(const Manifest& previous, const Manifest& next);

// True when `next` would publish what `previous` already holds: everything but
// `serial` and `published` equal.
bool same_release(const Manifest& previous, const Manifest& next);

struct ReleaseDiff {
  std::vector<std::string> added;    // paths new in `next`
  std::vector<std::string> changed;  // same path identity, other size or digest
  std::vector<std::string> removed;  // `next`'s remove entries
};

// Compares by path identity; with no previous release every file is added.
ReleaseDiff diff_releases(const Manifest* previous, const Manifest& next);

}  // namespace zrk::publish
