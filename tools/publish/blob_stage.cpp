#include "blob_stage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "hashing.h"

namespace zrk::publish {

BlobStage::~BlobStage() {
  if (committed_) return;
  for (const Added& a : added_) {
    if (!a.temp.empty()) ::unlink(a.temp.c_str());
  }
  for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) ::rmdir(it->c_str());
}

bool BlobStage::prepare_folder(std::string& error) {
  if (folder_ready_) return true;
  for (const std::string& dir : {site_, join_path(site_, "files")}) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) continue;
    if (!make_dirs(dir, error)) return false;
    created_dirs_.push_back(dir);
  }
  folder_ready_ = true;
  return true;
}

bool BlobStage::add(int fd, const std::string& name, const std::string& sha256, std::uint64_t size,
                    std::string& error) {
  if (!seen_.insert(sha256).second) return true;
  const std::string target = blob_path(site_, sha256);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) == size) {
    relied_on_.push_back({sha256, size, true, name});
    return true;
  }
  bytes_ += size;
  if (!copy_) {
    added_.push_back({sha256, std::string()});
    return true;
  }
  if (!prepare_folder(error)) return false;
  const std::string temp = target + ".tmp-" + std::to_string(::getpid());
  ::unlink(temp.c_str());  // a leftover of an interrupted run of this process id
  if (!copy_fd_verified(fd, name, temp, sha256, error)) return false;
  added_.push_back({sha256, temp});
  return true;
}

std::string BlobStage::blob_file(const std::string& sha256) const {
  for (const Added& a : added_) {
    if (a.sha256 == sha256) return committed_ ? blob_path(site_, sha256) : a.temp;
  }
  for (const BlobRef& b : relied_on_) {
    if (b.sha256 == sha256) return blob_path(site_, sha256);
  }
  return std::string();
}

bool BlobStage::commit(std::string& error) {
  for (Added& a : added_) {
    if (a.temp.empty()) continue;
    const std::string target = blob_path(site_, a.sha256);
    if (::rename(a.temp.c_str(), target.c_str()) != 0) {
      error = "cannot rename \"" + a.temp + "\" to \"" + target + "\": " + errno_text(errno);
      return false;
    }
    a.temp.clear();
  }
  committed_ = true;
  return true;
}

}  // namespace zrk::publish
