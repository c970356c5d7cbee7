// zrk-publish prune: deletes the blobs that no channel's current release and
// none of the newest history entries of any channel refer to.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_set>
#include <utility>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "history.h"
#include "publish_step.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish prune --site SITE --keep N [--dry-run] [--json]\n"
    "\n"
    "Deletes the blobs of SITE/files/ that neither a channel's current release\n"
    "nor one of the N newest history entries of a channel refers to (files,\n"
    "launcher and chunk indexes alike); the current release counts among the N\n"
    "when the history holds it. Every manifest is read with the launcher's own\n"
    "reader and rules, and one that cannot be read stops the prune before\n"
    "anything is deleted. Holds the site lock. History entries themselves stay;\n"
    "rolling back to one whose blobs are gone is refused.\n"
    "  --dry-run   print what would be deleted and how many bytes; delete nothing\n";

struct Candidate {
  std::string sha256;
  std::uint64_t size;
};

// Reads the channel manifests and the kept history entries, adding every blob
// they refer to. `currents` gets the text of each current manifest.
bool collect_kept(const std::string& site, std::uint64_t keep,
                  const std::vector<std::string>& channels, std::unordered_set<std::string>& kept,
                  std::vector<std::string>& currents, std::size_t& releases, std::string& error) {
  // A release counts once: the current one is usually the newest history
  // entry as well.
  std::set<std::pair<std::string, std::uint64_t>> counted;
  auto add = [&](const std::string& channel, const PublishedRelease& r) {
    for (const BlobRef& b : referenced_blobs(r)) kept.insert(b.sha256);
    if (counted.emplace(channel, r.manifest.serial).second) ++releases;
  };
  for (const std::string& channel : channels) {
    const std::string dir = channel_dir(site, channel);
    PublishedRelease current;
    const CurrentManifest got =
        load_release_files(join_path(dir, "manifest.json"), join_path(dir, "manifest.sig"),
                           "the manifest of channel \"" + channel + "\"", nullptr, current, error);
    if (got == CurrentManifest::failed) return false;
    currents.push_back(got == CurrentManifest::loaded ? current.text : std::string());
    if (got == CurrentManifest::loaded) add(channel, current);
    const std::vector<std::uint64_t> serials = history_serials(site, channel);
    const std::size_t first = serials.size() > keep ? serials.size() - keep : 0;
    for (std::size_t i = first; i < serials.size(); ++i) {
      PublishedRelease entry;
      if (load_history_entry(site, channel, serials[i], nullptr, entry, error) !=
          CurrentManifest::loaded) {
        return false;
      }
      add(channel, entry);
    }
  }
  return true;
}

}  // namespace

int cmd_prune(const std::vector<std::string>& args) {
  const Report report("prune", json_requested(args));
  ParsedArgs o;
  int exit_code = 0;
  if (!begin_command(args, {{"site", "keep"}, {}, {"dry-run", "json"}}, kHelp, {"site"}, report, o,
                     exit_code)) {
    return exit_code;
  }
  std::string error;
  std::uint64_t keep = 0;
  if (!o.has("keep") || !parse_u64(o.get("keep"), keep)) {
    return report.usage("--keep N is required: how many history entries per channel to keep");
  }
  const std::string site = o.get("site");
  const bool dry_run = o.flag("dry-run");

  SiteLock lock;
  if (!lock.acquire(site, "prune", error)) return report.fail(error);
  std::vector<std::string> channels = published_channels(site);
  for (const std::string& c : history_channels(site)) {
    if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
  }
  std::unordered_set<std::string> kept;
  std::vector<std::string> currents;
  std::size_t releases = 0;
  if (!collect_kept(site, keep, channels, kept, currents, releases, error)) {
    return report.fail("cannot tell which blobs are needed: " + error + "; nothing was deleted");
  }

  std::vector<Candidate> doomed;
  std::size_t kept_present = 0;
  const std::string files = join_path(site, "files");
  for (const std::string& name : list_folder(files)) {
    // Only blob names: temporaries and anything else a studio put there stay.
    if (!is_sha256_hex(name)) continue;
    struct stat st;
    if (::lstat(join_path(files, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (kept.count(name)) {
      ++kept_present;
    } else {
      doomed.push_back({name, static_cast<std::uint64_t>(st.st_size)});
    }
  }
  std::sort(doomed.begin(), doomed.end(),
            [](const Candidate& a, const Candidate& b) { return a.sha256 < b.sha256; });

  // Once more, right before deleting: the current manifests as they are now,
  // read with the launcher's parser, must refer to none of the doomed blobs.
  if (!dry_run && !doomed.empty()) {
    std::unordered_set<std::string> again;
    std::vector<std::string> now;
    std::size_t ignored = 0;
    if (!collect_kept(site, 0, channels, again, now, ignored, error)) {
      return report.fail("cannot tell which blobs are needed: " + error + "; nothing was deleted");
    }
    bool needed = now != currents;
    for (const Candidate& c : doomed) needed = needed || again.count(c.sha256) != 0;
    if (needed) {
      return report.fail("a channel's manifest changed while prune ran; nothing was deleted",
                         kExitChanged);
    }
  }

  std::uint64_t bytes = 0;
  std::string deleted_json = "[";
  std::size_t deleted = 0;
  for (const Candidate& c : doomed) {
    if (!dry_run && ::unlink(blob_path(site, c.sha256).c_str()) != 0 && errno != ENOENT) {
      return report.fail("cannot delete \"" + blob_path(site, c.sha256) +
                             "\": " + errno_text(errno) + " (" +
                             count_text(deleted, "blob", "blobs") + " deleted before it)",
                         kExitWriteFailed);
    }
    ++deleted;
    bytes += c.size;
    report.line("  delete  files/%s (%s)\n", c.sha256.c_str(), size_text(c.size).c_str());
    JsonObject d;
    d.add("sha256", c.sha256).add("size", c.size);
    if (deleted_json.size() > 1) deleted_json += ", ";
    deleted_json += d.text();
  }
  report.line("%s %s (%s) from the site folder; kept %s that %s of %s refer to\n",
              dry_run ? "dry run: would delete" : "deleted",
              count_text(deleted, "blob", "blobs").c_str(), size_text(bytes).c_str(),
              count_text(kept_present, "blob", "blobs").c_str(),
              count_text(releases, "release", "releases").c_str(),
              count_text(channels.size(), "channel", "channels").c_str());
  JsonObject json;
  json.add("keep", keep).add_bool("dry_run", dry_run).add_strings("channels", channels);
  json.add("blobs_kept", kept_present).add("releases_kept", releases);
  json.add("blobs_deleted", deleted).add("bytes_deleted", bytes);
  json.add_raw("deleted", deleted_json + "]");
  return report.done(json);
}

}  // namespace zrk::publish
