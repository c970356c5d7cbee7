#include "update/type_change.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {
namespace {

// Paths compare as the file system does on Windows: ignoring case.
std::wstring path_key(const std::string& manifest_path) {
  return to_upper(from_utf8(manifest_path));
}

constexpr std::string_view kCopySuffix = ".copy";

class Finder {
 public:
  Finder(const InstallLayout& layout, const Manifest& next, const Manifest* installed,
         HashCache& hash_cache, InTheWay& out)
      : layout_(layout), hash_cache_(hash_cache), out_(out) {
    if (installed != nullptr) {
      for (const ManifestFile& file : installed->files) installed_[path_key(file.path)] = &file;
    }
    for (const ManifestFile& file : next.files) listed_.insert(path_key(file.path));
  }

  bool check(const std::string& path, std::string& error) {
    // Every folder on the way to the file, outermost first.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      if (!is_file(layout_.game_file(folder))) continue;
      const std::wstring key = path_key(folder);
      if (!seen_.insert(key).second) return true;  // already removed before this file
      // A removal entry alone is no reason: it deletes only files of the
      // installed release.
      if (installed_.count(key) == 0) {
        error = "could not install ";
        error.append(path).append(": ").append(folder);
        error += " is a file that is not part of the installed release";
        return false;
      }
      out_.entries.push_back({folder, false});
      return true;  // nothing exists below a file
    }
    const std::wstring full = layout_.game_file(path);
    if (!is_directory(full) || !seen_.insert(path_key(path)).second) return true;
    std::string inside;
    if (!take_folder(full, path, inside)) {
      error = "could not install " + path + ": the folder there holds " + inside +
              ", which is not an unchanged file of the installed release";
      return false;
    }
    return true;
  }

 private:
  // Appends the folder's content, then the folder itself; false with the
  // first entry that must stay.
  bool take_folder(const std::wstring& full, const std::string& path, std::string& blocking) {
    for (const std::wstring& name : list_directory(full)) {
      const std::wstring child = join_path(full, name);
      const std::string child_path = path + "/" + to_utf8(name);
      if (is_directory(child)) {
        if (!take_folder(child, child_path, blocking)) return false;
        continue;
      }
      if (!may_delete_file(child, child_path)) {
        blocking = child_path;
        return false;
      }
      out_.entries.push_back({child_path, false});
    }
    out_.entries.push_back({path, true});
    return true;
  }

  bool may_delete_file(const std::wstring& full, const std::string& path) {
    const auto found = installed_.find(path_key(path));
    if (found == installed_.end()) return is_stale_copy(path);
    const ManifestFile& file = *found->second;
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
    if (!file_info(full, size, write_time) || size != file.size) return false;
    std::string digest;
    if (!hash_cache_.lookup(file.path, size, write_time, digest)) {
      digest = hash_file(full, {}, nullptr);
    }
    return file.sha256 == digest;
  }

  // What an interrupted install left beside a file it was writing.
  bool is_stale_copy(const std::string& path) const {
    if (path.size() <= kCopySuffix.size() ||
        path.compare(path.size() - kCopySuffix.size(), kCopySuffix.size(), kCopySuffix) != 0) {
      return false;
    }
    const std::wstring key = path_key(path.substr(0, path.size() - kCopySuffix.size()));
    return installed_.count(key) != 0 || listed_.count(key) != 0;
  }

  const InstallLayout& layout_;
  HashCache& hash_cache_;
  InTheWay& out_;
  std::map<std::wstring, const ManifestFile*> installed_;
  std::set<std::wstring> listed_;
  std::set<std::wstring> seen_;
};

}  // namespace

bool find_in_the_way(const InstallLayout& layout, const Manifest& next,
                     const std::vector<std::size_t>& needed, const Manifest* installed,
                     HashCache& hash_cache, InTheWay& out, std::string& error) {
  out.entries.clear();
  Finder finder(layout, next, installed, hash_cache, out);
  for (std::size_t i : needed) {
    if (!finder.check(next.files[i].path, error)) return false;
  }
  return true;
}

}  // namespace zrk
