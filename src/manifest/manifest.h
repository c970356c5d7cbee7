// The update manifest: its records, the two parses of a JSON tree into them,
// and the version, channel-name and digest syntax that other code reuses.
//
// Pure functions, no I/O, any thread. Error texts are one English line with
// manifest paths in double quotes, e.g. "invalid sha256 for \"data/a.pak\"".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/digest_text.h"
#include "manifest/json.h"

namespace zrk {

// The largest manifest.json a launcher reads.
inline constexpr std::uint64_t kManifestSizeLimit = 67108864;

// The chunk index a files entry may name ("chunks"): a content blob like the
// file's own, used for delta downloads. size 0: the entry names none.
inline constexpr std::uint64_t kMaxChunkIndexSize = 64ull << 20;

struct ChunkIndexRef {
  DigestText sha256;       // 64 lowercase hex digits
  std::uint64_t size = 0;  // 1 to 64 MiB when named

  bool present() const { return size != 0; }
  bool operator==(const ChunkIndexRef& other) const {
    return size == other.size && sha256 == other.sha256;
  }
};

// One managed file (or, in Manifest::remove, one path to delete).
// The file-system form of the path is built when asked for rather than
// stored, and the digest is held in place: a release of a hundred thousand
// files would otherwise hold every path twice and a heap block per digest.
struct ManifestFile {
  std::string path;        // UTF-8 as written in the manifest, '/' separators
  std::uint64_t size = 0;  // bytes; 0 for remove entries
  DigestText sha256;       // 64 lowercase hex digits; empty for remove entries
  ChunkIndexRef chunks;    // optional

  // The relative file-system path: manifest_local_path(path).
  std::wstring local_path() const;
};

// The newer launcher a manifest may name; present is false when it names none.
struct LauncherInfo {
  bool present = false;
  std::string version;
  std::string sha256;
  std::uint64_t size = 0;
};

// A manifest that passed every rule of parse_manifest.
struct Manifest {
  std::int64_t format = 0;
  std::string product;
  std::string platform;  // "windows", "linux", or empty: a release for any platform
  std::string channel;
  std::string version;
  std::uint64_t serial = 0;
  std::string published;
  // "expires" (manifest/expiry.h), seconds since 1970 UTC; empty: never.
  std::optional<std::int64_t> expires;
  std::string exe;  // managed path of the start program, '/' separators
  std::vector<std::string> args;
  std::uint64_t min_free_disk = 0;
  std::uint64_t total_size = 0;
  std::string notes;
  LauncherInfo launcher;
  std::vector<ManifestFile> files;   // document order
  std::vector<ManifestFile> remove;  // document order; path fields only
};

// Reads only the root's "launcher" entry into out (reset first). Succeeds with
// out.present false when the entry is absent or null.
[[nodiscard]] bool parse_launcher_entry(const JsonValue& root, LauncherInfo& out,
                                        std::string& error);

// Validates the whole manifest and fills out (reset first). Its "product"
// must be this build's (ZRK_PRODUCT, build::kProduct), and its "platform",
// when given, this build's (build::kPlatform). own_name is the
// running launcher's file name, passed to check_managed_path. On failure out
// may be partly filled and must not be used.
[[nodiscard]] bool parse_manifest(const JsonValue& root, const std::wstring& own_name,
                                  Manifest& out, std::string& error);
// The same rules for a manifest of any product and platform: the studio's
// tool serves whichever product its --product names and checks the product
// itself. A "platform" must still be one that is_known_platform takes.
[[nodiscard]] bool parse_manifest_of_any_product(const JsonValue& root,
                                                 const std::wstring& own_name, Manifest& out,
                                                 std::string& error);

// "1" to "1.2.3.4": 1-32 bytes, 1-4 dot-separated components of digits, each
// at most 1000000000 (leading zeros allowed).
bool is_valid_version(std::string_view version);

// -1, 0 or 1 comparing a with b component by component (missing components
// count as 0); 0 when either lacks version syntax.
int compare_versions(std::string_view a, std::string_view b);

// The values of a manifest's optional "platform": "windows" or "linux".
[[nodiscard]] bool is_known_platform(std::string_view platform);

// "Windows" or "Linux" for a known platform; else the value in double quotes.
std::string platform_display_name(std::string_view platform);

// 1-32 bytes of a-z, 0-9, '-' and '_'.
bool is_valid_channel_name(std::string_view channel);

// Exactly 64 bytes of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// The local_path form of a manifest path: converted to wide text with '/'
// replaced by the platform separator.
std::wstring manifest_local_path(std::string_view path);

// The key under which two managed paths are the same file: the local_path
// upper-cased.
std::wstring path_identity_key(const std::wstring& local_path);

// The name under which the install writes a copy of a file before renaming
// it into place: the path followed by this suffix.
inline constexpr std::string_view kInstallCopySuffix = ".copy";

// The path of which `path` would be the install's copy (`path` without a
// final ".copy", compared ignoring ASCII case); empty when it has no such
// ending or nothing before it. Pure.
std::string_view install_copy_base(std::string_view path);

// The refusal of a release that lists both a file and the name of its
// install copy: "path \"<copy>\" is the name of the install's copy of
// \"<base>\"". Shared by the launcher and the publishing tool.
std::string install_copy_collision_text(const std::string& base, const std::string& copy);

}  // namespace zrk
