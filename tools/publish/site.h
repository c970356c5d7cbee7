// The layout of a publishing site folder, as the launcher reads it over HTTP:
//   SITE/files/<sha256>                     every blob, shared by all channels
//   SITE/manifest.json, SITE/manifest.sig   channel "live"
//   SITE/<channel>/manifest.json, .sig      every other channel
// Blocking file I/O on the calling thread.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "files.h"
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

// The bytes of the channel's published manifest.json; empty when it has none
// (or it cannot be read, which load_current_manifest reports).
std::string published_manifest_text(const std::string& site, const std::string& channel);

// Held by a release while it writes. Together with comparing the published
// manifest with the one the release started from, it keeps two releases at
// once from taking the same serial, where the later manifest would drop what
// the earlier one published. An advisory lock on the site folder itself, so
// the site gains no file for it.
class SiteLock {
 public:
  // Takes the lock on the existing folder SITE, waiting (and saying so on
  // stderr) while another release holds it; false with error when the folder
  // cannot be opened or locked. The lock ends with the object.
  bool acquire(const std::string& site, std::string& error);

 private:
  std::unique_ptr<Fd> fd_;
};

// Parses manifest text with the launcher's own reader and rules.
bool parse_manifest_text(const std::string& text, Manifest& out, std::string& error);

}  // namespace zrk::publish
