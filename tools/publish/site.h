// The layout of a publishing site folder, as the launcher reads it over HTTP:
//   SITE/files/<sha256>                     every blob, shared by all channels
//   SITE/manifest.json, SITE/manifest.sig   channel "live"
//   SITE/<channel>/manifest.json, .sig      every other channel
//   SITE/history/<channel>/<serial>.json    every release published, with .sig
// Blocking file I/O on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files.h"
#include "manifest/json.h"
#include "manifest/manifest.h"
#include "zrk/build_config.h"

namespace zrk::publish {

std::string channel_dir(const std::string& site, const std::string& channel);
std::string blob_path(const std::string& site, const std::string& sha256);

// A manifest as published: its exact bytes and signature, and what the
// launcher's own reader and rules make of them.
struct PublishedRelease {
  std::string text;
  std::string signature;
  JsonValue root;
  Manifest manifest;
  std::string key_name;  // the key that verified, when checked
};

// One blob a manifest refers to.
struct BlobRef {
  std::string sha256;
  std::uint64_t size = 0;
  bool size_known = true;
  std::string name;          // for messages: "\"data/a.pak\"", "the launcher", ...
  bool chunk_index = false;  // a file's chunk index rather than content
};

// Every blob the release refers to, each digest once: its files, its
// launcher, and the chunk index of a files entry ("chunks": {"sha256": ...,
// "size": ...}), which is an ordinary blob too. The one answer to "what does
// this manifest need on the site", for verify, prune and the publishing
// commands alike.
std::vector<BlobRef> referenced_blobs(const PublishedRelease& release);

// The blobs of the records alone (files and launcher), each digest once: what
// a manifest written from `m` will refer to.
std::vector<BlobRef> record_blobs(const Manifest& m);

// Checks each blob on the site: present, of its size, of its digest. Returns
// one line per problem ("blob <sha> of <name> is missing", ...). Shows a
// progress line on stderr when the blobs are larger than a few megabytes.
std::vector<std::string> check_site_blobs(const std::string& site, std::span<const BlobRef> blobs,
                                          const char* what);

enum class CurrentManifest { absent, loaded, failed };

// Reads manifest text from `json_path`. With `keys` its signature, the .sig
// named `sig_path`, is read too and must verify with one of them; always the
// launcher's reader and rules must accept the text. `absent` when there is no
// file at json_path. `label` names it in messages ("history entry 3 of channel \"live\"").
CurrentManifest load_release_files(const std::string& json_path, const std::string& sig_path,
                                   const std::string& label,
                                   const std::span<const build::TrustedKey>* keys,
                                   PublishedRelease& out, std::string& error);

// The channel's published manifest, verified with `keys`.
CurrentManifest load_current_manifest(const std::string& site, const std::string& channel,
                                      std::span<const build::TrustedKey> keys,
                                      PublishedRelease& out, std::string& error);

// The bytes of the channel's published manifest.json; empty when it has none
// (or it cannot be read, which load_current_manifest reports).
std::string published_manifest_text(const std::string& site, const std::string& channel);

// Channels that have a manifest on the site: "live" when SITE/manifest.json
// exists, then every SITE/<name>/manifest.json of a valid channel name, sorted.
std::vector<std::string> published_channels(const std::string& site);

// Held while a command writes the site. Together with comparing the published
// manifest with the one a release started from, it keeps two releases at
// once from taking the same serial, where the later manifest would drop what
// the earlier one published. An advisory lock on the site folder itself, so
// the site gains no file for it.
class SiteLock {
 public:
  // Takes the lock on the existing folder SITE, waiting (and saying so on
  // stderr) while another command holds it; false with error when the folder
  // cannot be opened or locked. The lock ends with the object.
  [[nodiscard]] bool acquire(const std::string& site, const std::string& command,
                             std::string& error);

 private:
  std::unique_ptr<UniqueFd> fd_;
};

// Parses manifest text with the launcher's own reader and rules.
[[nodiscard]] bool parse_manifest_text(const std::string& text, Manifest& out, std::string& error);
[[nodiscard]] bool parse_manifest_text(const std::string& text, JsonValue& root, Manifest& out,
                                       std::string& error);

}  // namespace zrk::publish
