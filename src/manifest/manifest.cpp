// The two parses of a manifest tree, in the order of checks that decides
// which message a broken manifest gets.
#include "manifest/manifest.h"

#include <unordered_set>

#include "manifest/managed_path.h"
#include "support/fs.h"
#include "support/text.h"

namespace zrk {

namespace {

constexpr std::uint64_t kMaxLauncherSize = 268435456;  // 256 MiB
constexpr std::size_t kMaxArgBytes = 1024;

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// The member's value, or null when the key is absent or its value is null.
const JsonValue* find_present(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

bool get_string(const JsonValue& object, std::string_view key, std::string& dest, bool required,
                std::string& error) {
  const JsonValue* value = find_present(object, key);
  if (value == nullptr) {
    if (!required) return true;
    return fail(error, "missing \"" + std::string(key) + "\"");
  }
  if (value->kind() != JsonKind::string) {
    return fail(error, "\"" + std::string(key) + "\" must be a string");
  }
  dest = value->string();
  return true;
}

bool get_size(const JsonValue& object, std::string_view key, std::uint64_t& dest, bool required,
              std::string& error) {
  const JsonValue* value = find_present(object, key);
  if (value == nullptr) {
    if (!required) return true;
    return fail(error, "missing \"" + std::string(key) + "\"");
  }
  if (value->kind() != JsonKind::integer || value->integer() < 0) {
    return fail(error, "\"" + std::string(key) + "\" must be a non-negative integer");
  }
  dest = static_cast<std::uint64_t>(value->integer());
  return true;
}

using PathKeys = std::unordered_set<std::wstring>;

}  // namespace

std::wstring manifest_local_path(std::string_view path) {
  std::wstring local = from_utf8(std::string(path));
  for (wchar_t& c : local) {
    if (c == L'/') c = kPathSeparator;
  }
  return local;
}

std::wstring path_identity_key(const std::wstring& local_path) { return to_upper(local_path); }

bool parse_launcher_entry(const JsonValue& root, LauncherInfo& out, std::string& error) {
  out = LauncherInfo();
  if (root.kind() != JsonKind::object) return fail(error, "manifest is not a JSON object");
  const JsonValue* entry = find_present(root, "launcher");
  if (entry == nullptr) return true;
  if (entry->kind() != JsonKind::object) return fail(error, "\"launcher\" must be an object");
  if (!get_string(*entry, "version", out.version, true, error) ||
      !get_string(*entry, "sha256", out.sha256, true, error) ||
      !get_size(*entry, "size", out.size, true, error)) {
    return false;
  }
  if (!is_valid_version(out.version) || !is_sha256_hex(out.sha256) || out.size == 0 ||
      out.size > kMaxLauncherSize) {
    return fail(error, "invalid \"launcher\" entry");
  }
  out.present = true;
  return true;
}

namespace {

bool read_args(const JsonValue& root, Manifest& out, std::string& error) {
  const JsonValue* args = find_present(root, "args");
  if (args == nullptr) return true;
  if (args->kind() != JsonKind::array) return fail(error, "\"args\" must be an array");
  out.args.reserve(args->elements().size());
  for (const JsonValue& arg : args->elements()) {
    if (arg.kind() != JsonKind::string || arg.string().size() > kMaxArgBytes) {
      return fail(error, "\"args\" entries must be strings");
    }
    out.args.push_back(arg.string());
  }
  return true;
}

bool read_files(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                PathKeys& keys, std::uint64_t& size_sum, std::string& error) {
  const JsonValue* files = find_present(root, "files");
  if (files == nullptr || files->kind() != JsonKind::array || files->elements().empty()) {
    return fail(error, "missing \"files\"");
  }
  out.files.reserve(files->elements().size());
  keys.reserve(files->elements().size());
  std::string message;
  for (const JsonValue& entry : files->elements()) {
    if (entry.kind() != JsonKind::object) return fail(error, "\"files\" entries must be objects");
    ManifestFile file;
    if (!get_string(entry, "path", file.path, true, error) ||
        !get_size(entry, "size", file.size, true, error) ||
        !get_string(entry, "sha256", file.sha256, true, error)) {
      return false;
    }
    if (!check_managed_path(file.path, own_name, message)) {
      return fail(error, "rejected path \"" + file.path + "\": " + message);
    }
    if (!is_sha256_hex(file.sha256)) return fail(error, "invalid sha256 for \"" + file.path + "\"");
    file.local_path = manifest_local_path(file.path);
    if (!keys.insert(path_identity_key(file.local_path)).second) {
      return fail(error, "duplicate path \"" + file.path + "\"");
    }
    // A sum beyond 64 bits wraps; no real release comes near it.
    size_sum += file.size;
    out.files.push_back(std::move(file));
  }
  return true;
}

bool read_remove(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                 const PathKeys& keys, std::string& error) {
  const JsonValue* remove = find_present(root, "remove");
  if (remove == nullptr) return true;
  if (remove->kind() != JsonKind::array) return fail(error, "\"remove\" must be an array");
  std::string message;
  for (const JsonValue& entry : remove->elements()) {
    if (entry.kind() != JsonKind::string) return fail(error, "\"remove\" entries must be strings");
    ManifestFile file;
    file.path = entry.string();
    if (!check_managed_path(file.path, own_name, message)) {
      return fail(error, "rejected remove path \"" + file.path + "\": " + message);
    }
    file.local_path = manifest_local_path(file.path);
    if (keys.count(path_identity_key(file.local_path)) != 0) {
      return fail(error, "path \"" + file.path + "\" is listed in both files and remove");
    }
    out.remove.push_back(std::move(file));
  }
  return true;
}

}  // namespace

bool parse_manifest(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                    std::string& error) {
  out = Manifest();
  if (root.kind() != JsonKind::object) return fail(error, "manifest is not a JSON object");
  const JsonValue* format = root.find("format");
  if (format == nullptr || format->kind() != JsonKind::integer) {
    return fail(error, "missing \"format\"");
  }
  out.format = format->integer();
  if (out.format != 1) {
    return fail(error, "manifest format " + std::to_string(out.format) +
                           " is not supported by this launcher");
  }
  if (!get_string(root, "product", out.product, true, error) ||
      !get_string(root, "channel", out.channel, true, error) ||
      !get_string(root, "version", out.version, true, error) ||
      !get_string(root, "exe", out.exe, true, error) ||
      !get_string(root, "notes", out.notes, false, error) ||
      !get_string(root, "published", out.published, false, error) ||
      !get_size(root, "min_free_disk", out.min_free_disk, false, error) ||
      !get_size(root, "total_size", out.total_size, false, error) ||
      !get_size(root, "serial", out.serial, true, error)) {
    return false;
  }
  if (out.product != "ZRK") return fail(error, "manifest is for a different product");
  if (!is_valid_channel_name(out.channel)) return fail(error, "invalid channel name");
  if (!is_valid_version(out.version)) return fail(error, "invalid version");
  if (!parse_launcher_entry(root, out.launcher, error)) return false;
  if (!read_args(root, out, error)) return false;

  PathKeys keys;
  std::uint64_t size_sum = 0;
  if (!read_files(root, own_name, out, keys, size_sum, error)) return false;
  if (out.total_size == 0) out.total_size = size_sum;
  if (!read_remove(root, own_name, out, keys, error)) return false;

  std::string message;
  if (!check_managed_path(out.exe, own_name, message)) {
    return fail(error, "rejected exe path: " + message);
  }
  if (keys.count(path_identity_key(manifest_local_path(out.exe))) == 0) {
    return fail(error, "the start program is not part of the manifest");
  }
  return true;
}

}  // namespace zrk
