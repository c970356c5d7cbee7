// The decisions of a release, apart from its I/O: the remove list, whether
// anything changed, and the differences to report. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "manifest/manifest.h"

namespace zrk::publish {

// How many releases after the one that removes a file still list its removal
// (for launchers that skip releases), unless --removal-window says otherwise.
inline constexpr std::uint64_t kDefaultRemovalWindow = 5;

// The remove list of `next`, whose channel's earlier releases are `window`:
// window[0] the release before `next` (required), window[k] the one k serials
// before that, or null where the site does not hold it, up to the removal
// window (window.size() - 1 releases back, fewer near serial 1).
// A path is listed when `next` no longer has it and a release of the window
// did, that is when it was removed by `next` or by one of the last
// window.size() - 1 releases. Where the window has a gap, the removals that
// window[0] listed are kept too, since their age cannot be told. Each path
// once (by the launcher's path identity): window[0]'s files first, then the
// older releases', then the kept ones, each in document order.
std::vector<ManifestFile> removed_paths(const Manifest& next,
                                        std::span<const Manifest* const> window);

// True when `next` would publish what `previous` already holds: everything but
// `serial` and `published` equal.
bool same_release(const Manifest& previous, const Manifest& next);

struct ReleaseDiff {
  std::vector<std::string> added;    // paths new in `next`
  std::vector<std::string> changed;  // same path identity, other size or digest
  std::vector<std::string> removed;  // remove entries that `previous` still listed as files
  std::size_t removals_carried = 0;  // remove entries of earlier releases, listed again
  bool exe_changed = false;          // the start program as written
  bool args_changed = false;         // its arguments
};

// Compares by path identity; with no previous release every file is added.
ReleaseDiff diff_releases(const Manifest* previous, const Manifest& next);

// The rule of a version, for messages and --help.
inline constexpr const char kVersionRule[] =
    "1 to 4 numbers separated by dots, e.g. 1.4.2 (digits only, each at most 1000000000, at most "
    "32 characters)";

// "invalid <what> \"<version>\": use <rule>".
std::string invalid_version_text(const std::string& what, const std::string& version);

// args as one display line: each argument quoted when it holds a space or
// quote ("[]" when there are none).
std::string args_text(const std::vector<std::string>& args);

}  // namespace zrk::publish
