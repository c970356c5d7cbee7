#include "manifest_writer.h"

#include <cstdio>
#include <ctime>

#include "manifest/expiry.h"

namespace zrk::publish {

std::string iso8601_utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

namespace {

// The optional "chunks" member of a files entry, with its leading comma.
std::string chunks_member(const ChunkIndexRef& chunks) {
  if (!chunks.present()) return "";
  return ", \"chunks\": {\"sha256\": " + json_quote(chunks.sha256.str()) +
         ", \"size\": " + std::to_string(chunks.size) + "}";
}

}  // namespace

std::string write_manifest_json(const Manifest& m, const ReleaseOrigin& origin) {
  std::string out = "{\n";
  auto field = [&out](const char* key, const std::string& json_value) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += json_value;
    out += ",\n";
  };
  field("format", std::to_string(m.format));
  field("product", json_quote(m.product));
  if (!m.platform.empty()) field("platform", json_quote(m.platform));
  field("channel", json_quote(m.channel));
  field("version", json_quote(m.version));
  field("serial", std::to_string(m.serial));
  if (!m.published.empty()) field("published", json_quote(m.published));
  if (m.expires.has_value()) field("expires", json_quote(utc_time_text(*m.expires)));
  field("exe", json_quote(m.exe));
  if (!m.args.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < m.args.size(); ++i) {
      if (i) list += ", ";
      list += json_quote(m.args[i]);
    }
    field("args", list + "]");
  }
  if (!m.notes.empty()) field("notes", json_quote(m.notes));
  field("min_free_disk", std::to_string(m.min_free_disk));
  field("total_size", std::to_string(m.total_size));
  if (m.launcher.present) {
    field("launcher", "{\"version\": " + json_quote(m.launcher.version) +
                          ", \"sha256\": " + json_quote(m.launcher.sha256) +
                          ", \"size\": " + std::to_string(m.launcher.size) + "}");
  }
  if (!m.remove.empty()) {
    std::string list = "[\n";
    for (std::size_t i = 0; i < m.remove.size(); ++i) {
      list += "    " + json_quote(m.remove[i].path) + (i + 1 < m.remove.size() ? ",\n" : "\n");
    }
    field("remove", list + "  ]");
  }
  if (const std::string value = origin_json(origin); !value.empty()) field("origin", value);
  // `files` goes last so that no trailing comma needs special care.
  out += "  \"files\": [\n";
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const ManifestFile& f = m.files[i];
    out += "    {\"path\": " + json_quote(f.path) + ", \"size\": " + std::to_string(f.size) +
           ", \"sha256\": " + json_quote(f.sha256.str()) + chunks_member(f.chunks) + "}" +
           (i + 1 < m.files.size() ? ",\n" : "\n");
  }
  out += "  ]\n}\n";
  return out;
}

}  // namespace zrk::publish
