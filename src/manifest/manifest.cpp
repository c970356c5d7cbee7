// The two parses of a manifest tree, in the order of checks that decides
// which message a broken manifest gets.
#include "manifest/manifest.h"

#include <cstring>

#include "manifest/expiry.h"
#include "manifest/managed_path.h"
#include "manifest/manifest_fields.h"
#include "manifest/manifest_files.h"
#include "manifest/path_set.h"
#include "support/fs.h"
#include "support/text.h"
#include "zrk/build_config.h"

namespace zrk {

namespace {

using manifest_fields::fail;
using manifest_fields::find_present;
using manifest_fields::get_size;
using manifest_fields::get_string;

constexpr std::uint64_t kMaxLauncherSize = 268435456;  // 256 MiB
constexpr std::size_t kMaxArgBytes = 1024;

}  // namespace

std::wstring manifest_local_path(std::string_view path) {
  // ASCII paths, the common case, are widened and separated in one pass.
  std::wstring local(path.size(), L'\0');
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      local = from_utf8(std::string(path));
      for (wchar_t& wide : local) {
        if (wide == L'/') wide = kPathSeparator;
      }
      return local;
    }
    local[i] = c == '/' ? kPathSeparator : static_cast<wchar_t>(c);
  }
  return local;
}

std::wstring ManifestFile::local_path() const { return manifest_local_path(path); }

std::wstring path_identity_key(const std::wstring& local_path) { return to_upper(local_path); }

std::string_view install_copy_base(std::string_view path) {
  const std::size_t n = kInstallCopySuffix.size();
  if (path.size() <= n || !equal_ascii_ci(path.substr(path.size() - n), kInstallCopySuffix)) {
    return {};
  }
  return path.substr(0, path.size() - n);
}

std::string install_copy_collision_text(const std::string& base, const std::string& copy) {
  return "path \"" + copy + "\" is the name of the install's copy of \"" + base + "\"";
}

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
    out.args.emplace_back(arg.string());
  }
  return true;
}

// A listed "<name>.copy" beside a listed "<name>" would be overwritten or
// deleted as the install's copy of "<name>".
bool check_copy_names(const Manifest& out, const PathSet& keys, std::string& error) {
  for (const ManifestFile& file : out.files) {
    const std::string_view base = install_copy_base(file.path);
    if (base.empty()) continue;
    if (const ManifestFile* listed = keys.find(base)) {
      return fail(error, install_copy_collision_text(listed->path, file.path));
    }
  }
  return true;
}

bool read_remove(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                 const PathSet& keys, std::string& error) {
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
    if (keys.contains(file.path)) {
      return fail(error, "path \"" + file.path + "\" is listed in both files and remove");
    }
    out.remove.push_back(std::move(file));
  }
  return true;
}

// The optional "platform": absent or null for any platform, else a known one.
bool read_platform(const JsonValue& root, const char* platform, Manifest& out, std::string& error) {
  if (!get_string(root, "platform", out.platform, false, error)) return false;
  if (find_present(root, "platform") == nullptr) return true;
  if (!is_known_platform(out.platform)) {
    return fail(error, "unknown platform \"" + out.platform + "\"");
  }
  if (platform != nullptr && out.platform != platform) {
    return fail(error, "manifest is for " + platform_display_name(out.platform) + ", not " +
                           platform_display_name(platform));
  }
  return true;
}

// product, platform: the ones a manifest must name, or nullptr for any.
bool parse_manifest_for(const JsonValue& root, const std::wstring& own_name, const char* product,
                        const char* platform, Manifest& out, std::string& error) {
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
  if (!read_expiry(root, out.expires, error)) return false;
  if (product != nullptr && out.product != product) {
    return fail(error, "manifest is for product \"" + out.product + "\", not \"" + product + "\"");
  }
  if (!read_platform(root, platform, out, error)) return false;
  if (!is_valid_channel_name(out.channel)) return fail(error, "invalid channel name");
  if (!is_valid_version(out.version)) return fail(error, "invalid version");
  if (!parse_launcher_entry(root, out.launcher, error)) return false;
  if (!read_args(root, out, error)) return false;

  const JsonValue* files = root.find("files");
  PathSet keys(out.files, files != nullptr ? files->elements().size() : 0);
  std::uint64_t size_sum = 0;
  if (!read_files(root, own_name, out, keys, size_sum, error)) return false;
  if (!check_copy_names(out, keys, error)) return false;
  if (out.total_size == 0) out.total_size = size_sum;
  if (!read_remove(root, own_name, out, keys, error)) return false;

  std::string message;
  if (!check_managed_path(out.exe, own_name, message)) {
    return fail(error, "rejected exe path: " + message);
  }
  if (!keys.contains(out.exe)) {
    return fail(error, "the start program is not part of the manifest");
  }
  return true;
}

}  // namespace

bool parse_manifest(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                    std::string& error) {
  return parse_manifest_for(root, own_name, build::kProduct, build::kPlatform, out, error);
}

bool parse_manifest_of_any_product(const JsonValue& root, const std::wstring& own_name,
                                   Manifest& out, std::string& error) {
  return parse_manifest_for(root, own_name, nullptr, nullptr, out, error);
}

bool is_known_platform(std::string_view platform) {
  return platform == "windows" || platform == "linux";
}

std::string platform_display_name(std::string_view platform) {
  if (platform == "windows") return "Windows";
  if (platform == "linux") return "Linux";
  // Built front to back: GCC 12's -Wrestrict misreads a prepend at -O3.
  std::string quoted = "\"";
  quoted += platform;
  quoted += '"';
  return quoted;
}

}  // namespace zrk
