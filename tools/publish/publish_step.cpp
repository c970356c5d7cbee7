#include "publish_step.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chunk_indexes.h"
#include "expiry_option.h"
#include "files.h"
#include "history.h"
#include "manifest/signature.h"
#include "manifest_writer.h"
#include "release_plan.h"
#include "retired_key.h"
#include "support/text.h"

namespace zrk::publish {

std::span<const build::TrustedKey> Signing::keys() const {
  if (has_trusted) return trusted;
  return std::span<const build::TrustedKey>(&own, 1);
}

std::string Signing::id_hex() const { return to_hex(id, 8); }

bool load_signing(const ParsedArgs& o, Signing& out, std::string& error) {
  std::string key_path;
  if (!signing_key_path(o.get("key"), key_path, error) || !out.key.load_pem_file(key_path, error) ||
      !out.key.public_point(out.own.point, error)) {
    return false;
  }
  struct stat st;
  if (::stat(key_path.c_str(), &st) != 0) {
    error = "cannot read \"" + key_path + "\": " + errno_text(errno);
    return false;
  }
  out.key_path = key_path;
  out.key_device = static_cast<std::uint64_t>(st.st_dev);
  out.key_inode = static_cast<std::uint64_t>(st.st_ino);
  if (o.has("keys")) {
    if (!load_trusted_keys(o.get("keys"), out.trusted, error)) return false;
    out.has_trusted = true;
  }
  if (o.has("id")) {
    if (!parse_key_id(o.get("id"), out.id, error) ||
        !check_id_against_companion(key_path, out.key, out.id, error)) {
      return false;
    }
  } else {
    std::string pub_path;
    std::string id_hex;
    if (!companion_id(key_path, out.key, pub_path, id_hex, error)) return false;
    if (id_hex.empty() && out.has_trusted) {
      for (const build::TrustedKey& k : out.trusted) {
        if (std::memcmp(k.point, out.own.point, 64) == 0) id_hex = to_hex(k.id, 8);
      }
    }
    if (id_hex.empty() || !hex_decode(id_hex, out.id, 8)) {
      error = "no --id given, and " +
              (pub_path.empty() ? std::string("the key file has no .pub beside it")
                                : "\"" + pub_path + "\" does not name this key") +
              (out.has_trusted ? " nor does --keys" : "") + "; give --id HEX";
      return false;
    }
  }
  out.own.name = "signing key";
  std::copy(std::begin(out.id), std::end(out.id), out.own.id);
  return true;
}

int signing_failure_code(const ParsedArgs& o) {
  std::string path;
  std::string error;
  return signing_key_path(o.get("key"), path, error) ? kExitRefused : kExitUsage;
}

std::string with_keys_hint(const Signing& signing, const std::string& error) {
  if (signing.has_trusted) return error;
  return error + " (give --keys TRUSTED_KEYS when another key signed it)";
}

bool check_signing_key(const Signing& signing, std::string& error) {
  static const std::string kProbe = "zrk-publish: does this key sign for the trusted keys?";
  std::string signature;
  std::string name;
  std::string why;
  if (!sign_manifest(signing.key, signing.id, kProbe, signature, error)) return false;
  if (!verify_manifest_signature_with_keys(signing.keys(), kProbe, signature, name, why)) {
    error = "the new signature does not verify with the trusted keys: " + why;
    return false;
  }
  return true;
}

bool load_removal_window(const std::string& site, const std::string& channel,
                         const PublishedRelease& previous, std::uint64_t window,
                         std::span<const build::TrustedKey> keys, RemovalWindow& out,
                         std::string& error) {
  out.releases.push_back(&previous.manifest);
  const std::uint64_t serial = previous.manifest.serial;
  for (std::uint64_t k = 1; k <= window && k < serial; ++k) {
    auto entry = std::make_unique<PublishedRelease>();
    const std::uint64_t wanted = serial - k;
    switch (load_history_entry(site, channel, wanted, &keys, *entry, error)) {
      case CurrentManifest::absent:
        out.releases.push_back(nullptr);
        continue;
      case CurrentManifest::failed:
        if (!signed_by_retired_key(site, channel, wanted, keys)) return false;
        // Older entries are older still: what a retired key signed is not relied on.
        std::fprintf(stderr,
                     "zrk-publish: history entry %llu of channel %s is signed with a key that "
                     "the trusted keys no longer hold; the removal window ends there\n",
                     static_cast<unsigned long long>(wanted), channel.c_str());
        return true;
      case CurrentManifest::loaded:
        break;
    }
    out.releases.push_back(&entry->manifest);
    out.held.push_back(std::move(entry));
  }
  return true;
}

bool parse_u64(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string count_text(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string size_text(std::uint64_t bytes) {
  char buf[48];
  if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buf;
}

int publish_manifest(const Report& report, Outgoing& out, const Signing& signing) {
  const Manifest& m = out.manifest;
  const Manifest* previous = out.previous ? &out.previous->manifest : nullptr;
  const unsigned long long serial = m.serial;
  std::string error;
  JsonObject json = out.extra;
  json.add("channel", m.channel).add("version", m.version).add("serial", m.serial);
  json.add_bool("dry_run", out.dry_run);
  add_expiry(json, m);

  if (previous && !out.same_content && same_release(*previous, m)) {
    report.line(
        "nothing to publish: channel %s already holds this build (version %s, serial %llu)\n",
        m.channel.c_str(), previous->version.c_str(),
        static_cast<unsigned long long>(previous->serial));
    json = out.extra;
    json.add("channel", m.channel)
        .add("version", previous->version)
        .add("serial", previous->serial);
    json.add_bool("dry_run", out.dry_run).add_bool("published", false);
    return report.done(json);
  }

  // The launcher's own reader and rules decide, before anything is signed or written.
  const std::string text = write_manifest_json(m, out.origin);
  Manifest check;
  if (!parse_manifest_text(text, check, error)) {
    return report.fail("the launcher would refuse this release: " + error);
  }

  const ReleaseDiff diff = diff_releases(previous, m);
  for (const std::string& p : diff.added) report.line("  add     %s\n", p.c_str());
  for (const std::string& p : diff.changed) report.line("  change  %s\n", p.c_str());
  for (const std::string& p : diff.removed) report.line("  remove  %s\n", p.c_str());
  if (diff.exe_changed) {
    report.line("  exe     %s -> %s\n", previous->exe.c_str(), m.exe.c_str());
  }
  if (diff.args_changed) {
    report.line("  args    %s -> %s\n", args_text(previous->args).c_str(),
                args_text(m.args).c_str());
  }
  if (m.expires.has_value()) report.line("  expires %s\n", expiry_text(m).c_str());

  // Blobs already on the site are trusted by their digest, not their size.
  const std::vector<std::string> problems =
      check_site_blobs(out.site, out.relied_on, "checking the site's");
  if (!problems.empty()) {
    std::string message = problems.front();
    if (problems.size() > 1) message += " (and " + std::to_string(problems.size() - 1) + " more)";
    return report.fail(message + "; nothing was published");
  }

  // An index signed must describe the very blob launchers will fetch.
  if (out.indexes && out.stage) {
    const std::vector<std::string> wrong = check_made_indexes(
        m, *out.indexes, [&](const std::string& sha256) { return out.stage->blob_file(sha256); });
    if (!wrong.empty()) {
      return report.fail(wrong.front() +
                         "; the file changed while the release was made, nothing was published");
    }
  }

  if (out.indexes && !out.indexes->blobs.empty()) {
    std::uint64_t index_bytes = 0;
    const std::size_t new_indexes = missing_index_blobs(out.site, *out.indexes, index_bytes);
    report.line("  chunk indexes: %zu, %zu new (%s)\n", out.indexes->blobs.size(), new_indexes,
                size_text(index_bytes).c_str());
    json.add("chunk_indexes", out.indexes->blobs.size()).add("chunk_indexes_added", new_indexes);
  }
  const std::size_t blob_count = out.stage ? out.stage->count() : 0;
  const std::uint64_t blob_bytes = out.stage ? out.stage->bytes() : 0;
  json.add("files", m.files.size()).add_strings("added", diff.added);
  json.add_strings("changed", diff.changed).add_strings("removed", diff.removed);
  json.add("removals_carried", diff.removals_carried);
  json.add("exe", m.exe).add_strings("args", m.args);
  json.add("blobs_added", blob_count).add("blob_bytes", blob_bytes);
  json.add("key_id", signing.id_hex());
  const std::string carried = diff.removals_carried
                                  ? " (and " + std::to_string(diff.removals_carried) + " earlier " +
                                        (diff.removals_carried == 1 ? "removal" : "removals") +
                                        " listed again)"
                                  : std::string();

  if (out.dry_run) {
    report.line(
        "dry run: would publish channel %s version %s serial %llu: %s, %zu added, "
        "%zu changed, %zu removed%s; would add %s to the site folder (%s)\n",
        m.channel.c_str(), m.version.c_str(), serial,
        count_text(m.files.size(), "file", "files").c_str(), diff.added.size(), diff.changed.size(),
        diff.removed.size(), carried.c_str(), count_text(blob_count, "blob", "blobs").c_str(),
        size_text(blob_bytes).c_str());
    json.add_bool("published", false);
    return report.done(json);
  }

  std::string signature;
  if (!sign_manifest(signing.key, signing.id, text, signature, error)) return report.fail(error);
  std::string signed_by;
  if (!verify_manifest_signature_with_keys(signing.keys(), text, signature, signed_by, error)) {
    return report.fail("the new signature does not verify with the trusted keys: " + error);
  }

  const std::string dir = channel_dir(out.site, out.channel);
  if (!make_dirs(out.site, error)) return report.fail(error, kExitWriteFailed);
  SiteLock lock;
  if (!lock.acquire(out.site, out.command, error)) return report.fail(error, kExitWriteFailed);
  if (published_manifest_text(out.site, out.channel) != out.started_from) {
    return report.fail("channel " + out.channel + " changed on the site while this " + out.command +
                           " was prepared; run it again",
                       kExitChanged);
  }
  // A prune may have run between the check above and the lock.
  for (const BlobRef& b : out.relied_on) {
    struct stat st;
    if (::lstat(blob_path(out.site, b.sha256).c_str(), &st) != 0) {
      return report.fail("blob " + b.sha256 + " of " + b.name +
                             " was deleted from the site while this " + out.command +
                             " was prepared; run it again",
                         kExitChanged);
    }
  }
  if (out.stage && !out.stage->commit(error)) return report.fail(error, kExitWriteFailed);
  if (out.indexes && !publish_chunk_indexes(out.site, *out.indexes, error)) {
    return report.fail(error, kExitWriteFailed);
  }
  // A release published before the site kept a history gets its entry now,
  // so that it can be rolled back to.
  if (out.previous && !file_exists(history_json_path(out.site, out.channel, previous->serial)) &&
      !write_history_entry(out.site, out.channel, previous->serial, out.previous->text,
                           out.previous->signature, error)) {
    return report.fail(error, kExitWriteFailed);
  }
  if (!write_history_entry(out.site, out.channel, m.serial, text, signature, error) ||
      !make_dirs(dir, error) || !write_file_atomic(join_path(dir, "manifest.json"), text, error) ||
      !write_file_atomic(join_path(dir, "manifest.sig"), signature, error)) {
    return report.fail(error, kExitWriteFailed);
  }
  report.line(
      "published channel %s version %s serial %llu: %s, %zu added, %zu changed, "
      "%zu removed%s; added %s to the site folder (%s); signed with %s\n",
      m.channel.c_str(), m.version.c_str(), serial,
      count_text(m.files.size(), "file", "files").c_str(), diff.added.size(), diff.changed.size(),
      diff.removed.size(), carried.c_str(), count_text(blob_count, "blob", "blobs").c_str(),
      size_text(blob_bytes).c_str(), signed_by.c_str());
  json.add_bool("published", true).add("key", signed_by);
  return report.done(json);
}

bool removal_window_option(const ParsedArgs& o, std::uint64_t& window, std::string& error) {
  window = kDefaultRemovalWindow;
  if (o.has("removal-window") && !parse_u64(o.get("removal-window"), window)) {
    error = "--removal-window must be a number of releases";
    return false;
  }
  return true;
}

int republish(const Report& report, Republish& job, const Signing& signing) {
  std::string error;
  if (!check_signing_key(signing, error)) return report.fail(error);
  Outgoing out;
  out.command = job.command;
  out.site = job.site;
  out.channel = job.channel;
  out.dry_run = job.dry_run;
  out.extra = job.extra;
  out.started_from = published_manifest_text(job.site, job.channel);
  PublishedRelease previous;
  switch (load_current_manifest(job.site, job.channel, signing.keys(), previous, error)) {
    case CurrentManifest::failed:
      return report.fail(with_keys_hint(signing, error));
    case CurrentManifest::loaded:
      out.previous = &previous;
      break;
    case CurrentManifest::absent:
      break;
  }
  const Manifest& from = job.source->manifest;
  Manifest& m = out.manifest;
  m = from;
  m.channel = job.channel;
  m.serial = out.previous ? previous.manifest.serial + 1 : 1;
  m.published = iso8601_utc_now();
  m.expires = job.expires;
  m.remove.clear();
  if (job.replace_notes) m.notes = job.notes;
  out.origin = job.origin;
  RemovalWindow window;
  if (out.previous && !job.no_remove) {
    if (!load_removal_window(job.site, job.channel, previous, job.removal_window, signing.keys(),
                             window, error)) {
      return report.fail(with_keys_hint(signing, error));
    }
    m.remove = removed_paths(m, window.releases);
  }
  out.relied_on = record_blobs(m);
  return publish_manifest(report, out, signing);
}

}  // namespace zrk::publish
