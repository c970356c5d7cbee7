#include "site.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "files.h"
#include "hashing.h"
#include "manifest/json.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "progress_line.h"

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

namespace {

void add_record_blobs(const Manifest& m, std::vector<BlobRef>& out,
                      std::unordered_set<std::string>& seen) {
  for (const ManifestFile& f : m.files) {
    if (seen.insert(f.sha256.str()).second) {
      out.push_back({f.sha256.str(), f.size, true, "\"" + f.path + "\""});
    }
  }
  if (m.launcher.present && seen.insert(m.launcher.sha256).second) {
    out.push_back({m.launcher.sha256, m.launcher.size, true, "the launcher"});
  }
  for (const ManifestFile& f : m.files) {
    if (f.chunks.present() && seen.insert(f.chunks.sha256.str()).second) {
      out.push_back({f.chunks.sha256.str(), f.chunks.size, true,
                     "the chunk index of \"" + f.path + "\"", true});
    }
  }
}

}  // namespace

std::vector<BlobRef> record_blobs(const Manifest& m) {
  std::vector<BlobRef> out;
  std::unordered_set<std::string> seen;
  add_record_blobs(m, out, seen);
  return out;
}

std::vector<BlobRef> referenced_blobs(const PublishedRelease& release) {
  return record_blobs(release.manifest);
}

std::vector<std::string> check_site_blobs(const std::string& site, std::span<const BlobRef> blobs,
                                          const char* what) {
  std::vector<std::string> problems;
  std::uint64_t total = 0;
  for (const BlobRef& b : blobs) total += b.size;
  ProgressLine progress_line(what, "blobs", blobs.size(), total);
  for (const BlobRef& b : blobs) {
    progress_line.next_item();
    auto problem = [&](const std::string& text) {
      problems.push_back("blob " + b.sha256 + " of " + b.name + " " + text);
    };
    const std::string path = blob_path(site, b.sha256);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      problem("is missing");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      problem("is not a regular file");
      continue;
    }
    if (b.size_known && static_cast<std::uint64_t>(st.st_size) != b.size) {
      problem("has " + std::to_string(st.st_size) + " bytes instead of " + std::to_string(b.size));
      continue;
    }
    std::string digest;
    std::uint64_t size = 0;
    std::string error;
    auto progress = [&](std::uint64_t block) { progress_line.add(block); };
    if (!hash_file_hex(path, progress, digest, size, error)) {
      problem("cannot be read: " + error);
    } else if (digest != b.sha256) {
      problem("has the wrong content (SHA-256 " + digest + ")");
    }
  }
  progress_line.finish();
  return problems;
}

bool SiteLock::acquire(const std::string& site, const std::string& command, std::string& error) {
  fd_ = std::make_unique<UniqueFd>(::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_->valid()) {
    error = "cannot open the site folder " + site + ": " + errno_text(errno);
    return false;
  }
  if (::flock(fd_->get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    std::fprintf(stderr, "zrk-publish %s: waiting for another release of %s to finish\n",
                 command.c_str(), site.c_str());
    int rc = 0;
    while ((rc = ::flock(fd_->get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return true;
  }
  error = "cannot lock the site folder " + site + ": " + errno_text(errno);
  return false;
}

bool parse_manifest_text(const std::string& text, JsonValue& root, Manifest& out,
                         std::string& error) {
  if (!parse_json(text, root, error)) return false;
  // The launcher's running name is not known here; its fixed names are
  // protected anyway. A site serves the product of its studio's launcher
  // build, which need not be this tool's: release checks the product itself.
  return parse_manifest_of_any_product(root, std::wstring(), out, error);
}

bool parse_manifest_text(const std::string& text, Manifest& out, std::string& error) {
  JsonValue root;
  return parse_manifest_text(text, root, out, error);
}

CurrentManifest load_release_files(const std::string& json_path, const std::string& sig_path,
                                   const std::string& label,
                                   const std::span<const build::TrustedKey>* keys,
                                   PublishedRelease& out, std::string& error) {
  if (!file_exists(json_path)) return CurrentManifest::absent;
  if (!read_whole_file(json_path, out.text, error, kManifestSizeLimit) ||
      (keys && !read_whole_file(sig_path, out.signature, error, kSignatureSizeLimit))) {
    return CurrentManifest::failed;
  }
  std::string why;
  if (keys &&
      !verify_manifest_signature_with_keys(*keys, out.text, out.signature, out.key_name, why)) {
    error = label + " does not verify: " + why;
    return CurrentManifest::failed;
  }
  if (!parse_manifest_text(out.text, out.root, out.manifest, why)) {
    error = label + " is refused: " + why;
    return CurrentManifest::failed;
  }
  return CurrentManifest::loaded;
}

CurrentManifest load_current_manifest(const std::string& site, const std::string& channel,
                                      std::span<const build::TrustedKey> keys,
                                      PublishedRelease& out, std::string& error) {
  const std::string dir = channel_dir(site, channel);
  return load_release_files(join_path(dir, "manifest.json"), join_path(dir, "manifest.sig"),
                            "the published manifest of channel \"" + channel + "\"", &keys, out,
                            error);
}

std::vector<std::string> published_channels(const std::string& site) {
  std::vector<std::string> out;
  if (file_exists(join_path(site, "manifest.json"))) out.push_back("live");
  std::vector<std::string> others;
  for (const std::string& name : list_folder(site)) {
    if (name == "live" || !is_valid_channel_name(name)) continue;
    if (file_exists(join_path(join_path(site, name), "manifest.json"))) others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

}  // namespace zrk::publish
