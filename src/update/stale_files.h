// Files that the previously installed release put in place and the new one
// no longer has: left alone they could break the game (a stale plug-in or
// data file), for instance after a switch of channel, or when a release
// forgot to list a removal. The install deletes them when they are still as
// that release installed them; a file the player or a mod changed stays.
//
// A removal entry of the manifest follows the same rule: it names a file to
// delete only when the release recorded as installed put it there. Anything
// else under a removed name (a file the game wrote later, a player's own) is
// kept, so a removal that stays listed for a few releases deletes nothing at
// every start.
#pragma once

#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "update/install_layout.h"

namespace zrk {

// The files of `previous` whose path identity `next` does not list among its
// files, whether or not `next` lists them for removal. Document order of
// `previous`. Pure.
std::vector<ManifestFile> files_dropped(const Manifest& previous, const Manifest& next);

// The removal entries of `next` that are not files of `installed` (null: no
// usable record), each path identity once, in document order. Pure.
std::vector<std::string> removals_not_installed(const Manifest* installed, const Manifest& next);

// The files of the release recorded as installed that `next` (whose exact
// text is `next_bytes`) drops and that exist as files now. Empty when no
// release is recorded, when it is `next` itself, or when its copy is unusable
// (logged). Every removal entry of `next` that names an existing file the
// record does not list is logged as kept. Blocking file I/O; worker thread.
std::vector<ManifestFile> find_dropped_files(const InstallLayout& layout,
                                             const std::wstring& own_name, const Manifest& next,
                                             const std::string& next_bytes);

}  // namespace zrk
