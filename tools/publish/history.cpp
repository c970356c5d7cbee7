#include "history.h"

#include <algorithm>

#include "files.h"

namespace zrk::publish {

std::string history_dir(const std::string& site, const std::string& channel) {
  return join_path(join_path(site, "history"), channel);
}

std::string history_json_path(const std::string& site, const std::string& channel,
                              std::uint64_t serial) {
  return join_path(history_dir(site, channel), std::to_string(serial) + ".json");
}

std::string history_sig_path(const std::string& site, const std::string& channel,
                             std::uint64_t serial) {
  return join_path(history_dir(site, channel), std::to_string(serial) + ".sig");
}

std::vector<std::uint64_t> history_serials(const std::string& site, const std::string& channel) {
  std::vector<std::uint64_t> out;
  for (const std::string& name : list_folder(history_dir(site, channel))) {
    const std::size_t dot = name.size() >= 6 ? name.size() - 5 : 0;
    if (dot == 0 || dot > 19 || name.compare(dot, 5, ".json") != 0) continue;
    std::uint64_t serial = 0;
    bool digits = true;
    for (std::size_t i = 0; i < dot; ++i) {
      if (name[i] < '0' || name[i] > '9') digits = false;
      serial = serial * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    if (digits && std::to_string(serial) == name.substr(0, dot)) out.push_back(serial);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> history_channels(const std::string& site) {
  std::vector<std::string> out;
  for (const std::string& name : list_folder(join_path(site, "history"))) {
    if (is_valid_channel_name(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

CurrentManifest load_history_entry(const std::string& site, const std::string& channel,
                                   std::uint64_t serial,
                                   const std::span<const build::TrustedKey>* keys,
                                   PublishedRelease& out, std::string& error) {
  const std::string label =
      "history entry " + std::to_string(serial) + " of channel \"" + channel + "\"";
  const CurrentManifest got =
      load_release_files(history_json_path(site, channel, serial),
                         history_sig_path(site, channel, serial), label, keys, out, error);
  if (got == CurrentManifest::loaded &&
      (out.manifest.serial != serial || out.manifest.channel != channel)) {
    error = label + " holds serial " + std::to_string(out.manifest.serial) + " of channel \"" +
            out.manifest.channel + "\"";
    return CurrentManifest::failed;
  }
  return got;
}

bool write_history_entry(const std::string& site, const std::string& channel, std::uint64_t serial,
                         const std::string& text, const std::string& signature,
                         std::string& error) {
  return make_dirs(history_dir(site, channel), error) &&
         write_file_atomic(history_sig_path(site, channel, serial), signature, error) &&
         write_file_atomic(history_json_path(site, channel, serial), text, error);
}

}  // namespace zrk::publish
