// What release, promote and rollback share: the signing key and the keys a
// published manifest must verify with, the removal window read from the
// channel's history, and the last steps of publishing a manifest (the
// launcher's rules, the check of the blobs relied on, signing, then under the
// site lock the blobs, the history entry and the channel's manifest, in that
// order). Blocking I/O on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blob_stage.h"
#include "chunk_indexes.h"
#include "cli.h"
#include "keys.h"
#include "release_origin.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {

// --key, --id and --keys. Without --id the identifier comes from the key's
// keygen companion (<name>.pub beside <name>.key) or, failing that, from the
// --keys line with the same public point; when both are given they must agree.
struct Signing {
  SigningKey key;
  std::uint8_t id[8] = {};
  build::TrustedKey own{};
  std::array<build::TrustedKey, 2> trusted{};
  bool has_trusted = false;
  // The key file as given, and which file it is, so that a build holding the
  // very same file (a hard link) can be refused.
  std::string key_path;
  std::uint64_t key_device = 0;
  std::uint64_t key_inode = 0;

  // The keys a published manifest must verify with: --keys, or the signing key alone.
  std::span<const build::TrustedKey> keys() const;
  std::string id_hex() const;
};
[[nodiscard]] bool load_signing(const ParsedArgs& o, Signing& out, std::string& error);

// The exit code for a failed load_signing: a usage error when the command line
// and the environment name no key at all, else a refusal.
int signing_failure_code(const ParsedArgs& o);

// `error` about a published manifest that did not verify, with a hint to give
// --keys when only the signing key was tried.
std::string with_keys_hint(const Signing& signing, const std::string& error);

// True when a signature by the key would verify with `keys()`: checked
// before any long work, so that a wrong key or identifier fails at once.
[[nodiscard]] bool check_signing_key(const Signing& signing, std::string& error);

// The channel's earlier releases for removed_paths: previous first, then up
// to `window` older ones from the history (null where it has none). A history
// entry that does not verify or is not what its name says is an error.
struct RemovalWindow {
  std::vector<std::unique_ptr<PublishedRelease>> held;
  std::vector<const Manifest*> releases;
};
[[nodiscard]] bool load_removal_window(const std::string& site, const std::string& channel,
                                       const PublishedRelease& previous, std::uint64_t window,
                                       std::span<const build::TrustedKey> keys, RemovalWindow& out,
                                       std::string& error);

// One manifest to publish on a channel.
struct Outgoing {
  std::string command;  // for messages: "release", "promote", "rollback"
  std::string site;
  std::string channel;
  Manifest manifest;                             // complete: serial, remove and digests set
  const PublishedRelease* previous = nullptr;    // the channel's current release
  std::string started_from;                      // its manifest.json bytes when the command began
  BlobStage* stage = nullptr;                    // blobs to add, if any
  std::vector<BlobRef> relied_on;                // blobs the site must already hold
  const ReleaseChunkIndexes* indexes = nullptr;  // chunk index blobs to add, if any
  bool dry_run = false;
  // The same content published again (refresh): no "nothing to publish".
  bool same_content = false;
  JsonObject extra;      // members for --json before the common ones
  ReleaseOrigin origin;  // written into the manifest
};

// Publishes `out` (or with dry_run only reports it) and returns the exit code.
int publish_manifest(const Report& report, Outgoing& out, const Signing& signing);

// Publishes the content of `source` (a release of any channel, verified) as
// the next serial of `channel`: a new manifest, signed anew, with the same
// files, program, arguments, notes and launcher, and removals computed
// against what `channel` had. Every blob must be on the site already, with
// its digest. For promote and rollback.
struct Republish {
  std::string command;
  std::string site;
  std::string channel;
  const PublishedRelease* source = nullptr;
  std::uint64_t removal_window = 5;
  bool no_remove = false;
  bool dry_run = false;
  // --expires-in: the new manifest's expiry (the source's is never carried over).
  std::optional<std::int64_t> expires;
  JsonObject extra;
  ReleaseOrigin origin;
  bool replace_notes = false;  // --notes given: `notes` instead of the source's
  std::string notes;
};
int republish(const Report& report, Republish& job, const Signing& signing);

// Reads the options that release, promote and rollback share beyond the key:
// --removal-window (default 5). False with a usage error.
[[nodiscard]] bool removal_window_option(const ParsedArgs& o, std::uint64_t& window,
                                         std::string& error);

// Parses a non-negative decimal number of at most 19 digits.
bool parse_u64(const std::string& text, std::uint64_t& out);

// "1 blob", "2 blobs": the count and the word in its number.
std::string count_text(std::uint64_t count, const char* one, const char* many);

// "123 bytes" below 1 MiB, else "1.5 MiB".
std::string size_text(std::uint64_t bytes);

}  // namespace zrk::publish
