// The layout of a publishing site folder, as the launcher reads it over HTTP:
//   SITE/files/<sha256>                     every blob, shared by all channels
//   SITE/manifest.json, SITE/manifest.sig   channel "live"
//   SITE/<channel>/manifest.json, .sig      every other channel
// Blocking file I/O on the calling thread.
#pragma once

#include <span>
#include <string>

#include "manifest/manifest.h"
#include "zrk/build_config.h"

namespace zrk::publish {

std::string channel_dir(const std::string& site, const std::string& channel);
std::string blob_path(const std::string& site, const std::string& sha256);

enum class CurrentManifest { absent, loaded, failed };

// Reads the channel's published manifest. `absent` when the site has no
// manifest.json for the channel; `loaded` when it and its manifest.sig verify
// with `keys` and pass the launcher's manifest rules (then `out` is filled and
// `key_name` names the key); `failed` with `error` otherwise.
CurrentManifest load_current_manifest(const std::string& site, const std::string& channel,
                                      std::span<const build::TrustedKey> keys, Manifest& out,
                                      std::string& key_name, std::string& error);

// Parses manifest text with the launcher's own reader and rules.
bool parse_manifest_text(const std::string& text, Manifest& out, std::string& error);

}  // namespace zrk::publish
