// The site's record of every release a channel published:
// SITE/history/<channel>/<serial>.json and .sig, the exact bytes that were
// signed. Published with the site (harmless to serve); promote, rollback, the
// removal window and prune read it. Blocking file I/O on the calling thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "site.h"

namespace zrk::publish {

std::string history_dir(const std::string& site, const std::string& channel);
std::string history_json_path(const std::string& site, const std::string& channel,
                              std::uint64_t serial);
std::string history_sig_path(const std::string& site, const std::string& channel,
                             std::uint64_t serial);

// The serials the channel's history holds, ascending ("<digits>.json" only).
std::vector<std::uint64_t> history_serials(const std::string& site, const std::string& channel);

// Channels with a history folder, sorted.
std::vector<std::string> history_channels(const std::string& site);

// Reads one history entry; with `keys` its signature must verify. An entry
// whose manifest names another serial or channel than its place fails.
CurrentManifest load_history_entry(const std::string& site, const std::string& channel,
                                   std::uint64_t serial,
                                   const std::span<const build::TrustedKey>* keys,
                                   PublishedRelease& out, std::string& error);

// Writes text and signature as the channel's entry for `serial` (through
// temporary names; an entry of that serial that was never published, left by
// a release that stopped before its manifest, is replaced).
[[nodiscard]] bool write_history_entry(const std::string& site, const std::string& channel,
                                       std::uint64_t serial, const std::string& text,
                                       const std::string& signature, std::string& error);

}  // namespace zrk::publish
