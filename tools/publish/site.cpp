#include "site.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cstdio>

#include "files.h"
#include "manifest/json.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"

namespace zrk::publish {

std::string channel_dir(const std::string& site, const std::string& channel) {
  return channel == "live" ? site : join_path(site, channel);
}

std::string blob_path(const std::string& site, const std::string& sha256) {
  return join_path(join_path(site, "files"), sha256);
}

std::string published_manifest_text(const std::string& site, const std::string& channel) {
  std::string text;
  std::string error;
  if (!read_whole_file(join_path(channel_dir(site, channel), "manifest.json"), text, error)) {
    return std::string();
  }
  return text;
}

bool SiteLock::acquire(const std::string& site, std::string& error) {
  fd_ = std::make_unique<Fd>(::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_->valid()) {
    error = "cannot open the site folder " + site + ": " + errno_text(errno);
    return false;
  }
  if (::flock(fd_->get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    std::fprintf(stderr, "zrk-publish release: waiting for another release of %s to finish\n",
                 site.c_str());
    int rc = 0;
    while ((rc = ::flock(fd_->get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return true;
  }
  error = "cannot lock the site folder " + site + ": " + errno_text(errno);
  return false;
}

bool parse_manifest_text(const std::string& text, Manifest& out, std::string& error) {
  JsonValue root;
  if (!parse_json(text, root, error)) return false;
  // The launcher's running name is not known here; its fixed names are protected anyway.
  return parse_manifest(root, std::wstring(), out, error);
}

CurrentManifest load_current_manifest(const std::string& site, const std::string& channel,
                                      std::span<const build::TrustedKey> keys, Manifest& out,
                                      std::string& key_name, std::string& error) {
  const std::string dir = channel_dir(site, channel);
  const std::string json_path = join_path(dir, "manifest.json");
  if (!file_exists(json_path)) return CurrentManifest::absent;
  std::string text;
  std::string sig;
  if (!read_whole_file(json_path, text, error, kManifestSizeLimit) ||
      !read_whole_file(join_path(dir, "manifest.sig"), sig, error, kSignatureSizeLimit)) {
    return CurrentManifest::failed;
  }
  std::string why;
  if (!verify_manifest_signature_with_keys(keys, text, sig, key_name, why)) {
    error = "the published manifest of channel \"" + channel + "\" does not verify: " + why;
    return CurrentManifest::failed;
  }
  if (!parse_manifest_text(text, out, why)) {
    error = "the published manifest of channel \"" + channel + "\" is refused: " + why;
    return CurrentManifest::failed;
  }
  return CurrentManifest::loaded;
}

}  // namespace zrk::publish
