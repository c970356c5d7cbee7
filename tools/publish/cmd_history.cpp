// zrk-publish history: the releases each channel published, from the site's
// history folder, one line each.
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "expiry_option.h"
#include "history.h"
#include "publish_step.h"
#include "release_origin.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish history --site SITE [--channel NAME] [--json]\n"
    "\n"
    "Lists the releases kept in SITE/history/ (every channel, or NAME only):\n"
    "serial, version, publishing date, file count and size, where the release\n"
    "came from (released from a build, promoted from channel C serial N, rolled\n"
    "back to serial N), the expiry when it has one and its notes, the channel's\n"
    "current release marked.\n"
    "Entries are read with the launcher's rules; their signatures are checked\n"
    "by promote and rollback, not here.\n";

// Notes may span lines; the listing keeps one line per entry and note.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return out;
}

// For --json: {"kind": "build" | "promote" | "rollback" | "refresh" | "unknown", "text": ...},
// with "channel" and "serial" where the kind has them.
std::string origin_object(const ReleaseOrigin& origin) {
  JsonObject o;
  switch (origin.kind) {
    case ReleaseOrigin::Kind::build:
      o.add("kind", "build");
      break;
    case ReleaseOrigin::Kind::promote:
      o.add("kind", "promote").add("channel", origin.channel).add("serial", origin.serial);
      break;
    case ReleaseOrigin::Kind::rollback:
      o.add("kind", "rollback").add("serial", origin.serial);
      break;
    case ReleaseOrigin::Kind::refresh:
      o.add("kind", "refresh").add("serial", origin.serial);
      break;
    case ReleaseOrigin::Kind::unknown:
      o.add("kind", "unknown");
      break;
  }
  o.add("text", origin_text(origin));
  return o.text();
}

}  // namespace

int cmd_history(const std::vector<std::string>& args) {
  const Report report("history", json_requested(args));
  ParsedArgs o;
  int exit_code = 0;
  if (!begin_command(args, {{"site", "channel"}, {}, {"json"}}, kHelp, {"site"}, report, o,
                     exit_code)) {
    return exit_code;
  }
  std::string error;
  const std::string site = o.get("site");
  std::vector<std::string> channels;
  if (o.has("channel")) {
    if (!is_valid_channel_name(o.get("channel"))) {
      return report.usage("invalid channel name \"" + o.get("channel") + "\"");
    }
    channels.push_back(o.get("channel"));
  } else {
    channels = history_channels(site);
  }

  std::vector<std::string> problems;
  std::string channels_json = "[";
  for (const std::string& channel : channels) {
    Manifest current;
    std::uint64_t current_serial = 0;
    const std::string current_text = published_manifest_text(site, channel);
    if (!current_text.empty() && parse_manifest_text(current_text, current, error)) {
      current_serial = current.serial;
    }
    const std::vector<std::uint64_t> serials = history_serials(site, channel);
    if (serials.empty()) report.line("%s: no history\n", channel.c_str());
    std::string entries = "[";
    for (std::uint64_t serial : serials) {
      PublishedRelease entry;
      if (load_history_entry(site, channel, serial, nullptr, entry, error) !=
          CurrentManifest::loaded) {
        problems.push_back(error);
        std::fprintf(stderr, "zrk-publish history: %s\n", error.c_str());
        continue;
      }
      const Manifest& m = entry.manifest;
      const bool is_current = current_serial != 0 && serial == current_serial;
      const ReleaseOrigin origin = read_origin(entry.root);
      const std::string expires = m.expires.has_value() ? ", expires " + expiry_text(m) : "";
      report.line("%s serial %llu version %s published %s: %s, %s, %s%s%s\n", channel.c_str(),
                  static_cast<unsigned long long>(serial), m.version.c_str(),
                  m.published.empty() ? "(no date)" : m.published.c_str(),
                  count_text(m.files.size(), "file", "files").c_str(),
                  size_text(m.total_size).c_str(), origin_text(origin).c_str(), expires.c_str(),
                  is_current ? " (current)" : "");
      if (!m.notes.empty()) report.line("    notes: %s\n", one_line(m.notes).c_str());
      JsonObject e;
      e.add("serial", serial).add("version", m.version).add("published", m.published);
      add_expiry(e, m);
      e.add("files", m.files.size())
          .add("total_size", m.total_size)
          .add_bool("current", is_current);
      e.add("notes", m.notes).add_raw("origin", origin_object(origin));
      if (entries.size() > 1) entries += ", ";
      entries += e.text();
    }
    JsonObject c;
    c.add("channel", channel)
        .add("current_serial", current_serial)
        .add_raw("entries", entries + "]");
    if (channels_json.size() > 1) channels_json += ", ";
    channels_json += c.text();
  }
  JsonObject json;
  json.add_raw("channels", channels_json + "]").add_strings("problems", problems);
  if (!problems.empty()) {
    return report.fail(std::to_string(problems.size()) + " history entr" +
                           (problems.size() == 1 ? "y" : "ies") + " cannot be read",
                       kExitRefused, &json);
  }
  return report.done(json);
}

}  // namespace zrk::publish
