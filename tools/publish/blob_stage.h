// The blobs a release adds to a site folder. Each is copied into SITE/files/
// under a temporary name while the build is hashed, from the very descriptor
// it was hashed from, and renamed to its digest only when the release is
// written; a release that stops before that leaves nothing behind (the
// temporaries go, and so do the folders it created for them).
// Blocking file I/O on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "site.h"

namespace zrk::publish {

class BlobStage {
 public:
  // With `copy` false (a dry run) blobs are only counted, nothing is written.
  BlobStage(std::string site, bool copy) : site_(std::move(site)), copy_(copy) {}
  ~BlobStage();
  BlobStage(const BlobStage&) = delete;
  BlobStage& operator=(const BlobStage&) = delete;

  // One blob the release needs, readable from `fd`. A blob the site holds with
  // this size is noted as relied on (its content is checked before signing);
  // one it lacks, or holds with another size, is copied in.
  bool add(int fd, const std::string& name, const std::string& sha256, std::uint64_t size,
           std::string& error);

  // Distinct blobs to add, and their bytes.
  std::size_t count() const { return added_.size(); }
  std::uint64_t bytes() const { return bytes_; }
  // Blobs the site holds already that the release relies on.
  const std::vector<BlobRef>& relied_on() const { return relied_on_; }

  // Where the blob of this digest is now: its copy under the temporary name,
  // the site's file when the release relies on it, empty when it was only
  // counted (a dry run) or is not one of this release's.
  std::string blob_file(const std::string& sha256) const;

  // Renames every copied blob to its digest. Call with the site lock held.
  [[nodiscard]] bool commit(std::string& error);

 private:
  struct Added {
    std::string sha256;
    std::string temp;
  };
  [[nodiscard]] bool prepare_folder(std::string& error);

  std::string site_;
  bool copy_;
  bool folder_ready_ = false;
  bool committed_ = false;
  std::vector<std::string> created_dirs_;  // innermost last
  std::unordered_set<std::string> seen_;
  std::vector<Added> added_;
  std::vector<BlobRef> relied_on_;
  std::uint64_t bytes_ = 0;
};

}  // namespace zrk::publish
