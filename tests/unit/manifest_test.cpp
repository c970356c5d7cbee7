#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "manifest/json.h"
#include "manifest/manifest.h"
#include "support/fs.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

const std::string kSha1(64, 'a');
const std::string kSha2 = std::string(63, '0') + "f";

// A valid manifest; files replaces its default three files when not empty.
std::string manifest_text(const std::string& files) {
  const std::string file_list =
      files.empty() ? "[{\"path\":\"game.exe\",\"size\":10,\"sha256\":\"" + kSha1 +
                          "\"},{\"path\":\"data/a.pak\",\"size\":20,\"sha256\":\"" + kSha2 +
                          "\"},{\"path\":\"data/b.pak\",\"size\":30,\"sha256\":\"" + kSha1 + "\"}]"
                    : files;
  return "{\"format\":1,\"product\":\"ZRK\",\"channel\":\"live\",\"version\":\"1.2.3\","
         "\"exe\":\"game.exe\",\"serial\":7,\"files\":" +
         file_list + "}";
}

// The default manifest with the members of `extra` added or replacing its own
// (merged on the tree, since the reader refuses duplicate keys).
JsonValue tree(const std::string& extra, const std::string& files = "") {
  JsonValue base;
  std::string error;
  EXPECT_TRUE(parse_json(manifest_text(files), base, error)) << error;
  JsonValue overrides;
  EXPECT_TRUE(parse_json("{" + extra + "}", overrides, error)) << extra << ": " << error;
  std::vector<JsonMember> members;
  for (const JsonMember& m : overrides.members()) members.push_back(m);
  for (const JsonMember& m : base.members()) {
    if (overrides.find(m.key) == nullptr) members.push_back(m);
  }
  JsonValue root;
  root.set_members(std::move(members));
  return root;
}

std::string file_entry(const std::string& path, const std::string& sha = kSha1,
                       const std::string& size = "1") {
  return "{\"path\":\"" + path + "\",\"size\":" + size + ",\"sha256\":\"" + sha + "\"}";
}

TEST(ParseManifest, AcceptsAValidManifest) {
  JsonValue root = tree(
      "\"notes\":\"n\",\"published\":\"2026-01-01\",\"min_free_disk\":5,"
      "\"args\":[\"-x\",\"\"],\"remove\":[\"old/z.pak\",\"old/z.pak\"],\"extra\":{\"k\":[1]},"
      "\"launcher\":{\"version\":\"1.1\",\"sha256\":\"" +
      kSha2 + "\",\"size\":268435456}");
  Manifest m;
  std::string error;
  ASSERT_TRUE(parse_manifest(root, L"ZRKLauncher.exe", m, error)) << error;
  EXPECT_EQ(m.format, 1);
  EXPECT_EQ(m.product, "ZRK");
  EXPECT_EQ(m.channel, "live");
  EXPECT_EQ(m.version, "1.2.3");
  EXPECT_EQ(m.serial, 7u);
  EXPECT_EQ(m.notes, "n");
  EXPECT_EQ(m.published, "2026-01-01");
  EXPECT_EQ(m.min_free_disk, 5u);
  EXPECT_EQ(m.total_size, 60u);
  EXPECT_EQ(m.exe, "game.exe");
  EXPECT_EQ(m.args, (std::vector<std::string>{"-x", ""}));
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[1].path, "data/a.pak");
  EXPECT_EQ(m.files[1].local_path(), manifest_local_path("data/a.pak"));
  EXPECT_EQ(m.files[1].size, 20u);
  EXPECT_EQ(m.files[1].sha256, kSha2);
  ASSERT_EQ(m.remove.size(), 2u);
  EXPECT_EQ(m.remove[0].path, "old/z.pak");
  EXPECT_EQ(m.remove[0].size, 0u);
  EXPECT_TRUE(m.remove[0].sha256.empty());
  EXPECT_TRUE(m.launcher.present);
  EXPECT_EQ(m.launcher.version, "1.1");
  EXPECT_EQ(m.launcher.sha256, kSha2);
  EXPECT_EQ(m.launcher.size, 268435456u);
}

TEST(ParseManifest, DefaultsAndNullsActAsAbsent) {
  JsonValue root = tree("\"args\":null,\"remove\":null,\"launcher\":null,\"notes\":null");
  Manifest m;
  m.args.push_back("stale");
  std::string error;
  ASSERT_TRUE(parse_manifest(root, L"ZRKLauncher.exe", m, error)) << error;
  EXPECT_TRUE(m.args.empty());
  EXPECT_TRUE(m.remove.empty());
  EXPECT_FALSE(m.launcher.present);
  EXPECT_TRUE(m.notes.empty());
  EXPECT_EQ(m.min_free_disk, 0u);
  EXPECT_EQ(m.total_size, 60u);
}

TEST(ParseManifest, TotalSize) {
  struct Case {
    std::string extra;
    std::uint64_t total;
  };
  const Case cases[] = {
      {"\"total_size\":0", 60},
      {"\"total_size\":5", 5},
      {"\"total_size\":9223372036854775807", 9223372036854775807u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    Manifest m;
    std::string error;
    ASSERT_TRUE(parse_manifest(tree(c.extra), L"", m, error)) << error;
    EXPECT_EQ(m.total_size, c.total);
  }
}

// "platform" is optional; when given it must be a platform the launcher knows,
// and for the launcher's own parse this build's. The studio's tool takes
// either known platform.
TEST(ParseManifest, Platform) {
  const std::string own = build::kPlatform;
  const std::string other = own == "windows" ? "linux" : "windows";
  const std::string other_name = platform_display_name(other);
  const std::string own_name = platform_display_name(own);
  struct Case {
    std::string extra;
    std::string own_error;  // parse_manifest; empty: accepted
    std::string any_error;  // parse_manifest_of_any_product; empty: accepted
    std::string platform;   // as read when accepted
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"\"platform\":null", "", "", ""},
      {"\"platform\":\"" + own + "\"", "", "", own},
      {"\"platform\":\"" + other + "\"", "manifest is for " + other_name + ", not " + own_name, "",
       other},
      {"\"platform\":\"macos\"", "unknown platform \"macos\"", "unknown platform \"macos\"", ""},
      {"\"platform\":\"Linux\"", "unknown platform \"Linux\"", "unknown platform \"Linux\"", ""},
      {"\"platform\":\"\"", "unknown platform \"\"", "unknown platform \"\"", ""},
      {"\"platform\":[\"linux\"]", "\"platform\" must be a string", "\"platform\" must be a string",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    Manifest m;
    std::string error;
    EXPECT_EQ(parse_manifest(tree(c.extra), L"", m, error), c.own_error.empty());
    EXPECT_EQ(error, c.own_error);
    if (c.own_error.empty()) {
      EXPECT_EQ(m.platform, c.platform);
    }
    error.clear();
    EXPECT_EQ(parse_manifest_of_any_product(tree(c.extra), L"", m, error), c.any_error.empty());
    EXPECT_EQ(error, c.any_error);
    if (c.any_error.empty()) {
      EXPECT_EQ(m.platform, c.platform);
    }
  }
  EXPECT_EQ(platform_display_name("windows"), "Windows");
  EXPECT_EQ(platform_display_name("linux"), "Linux");
  EXPECT_EQ(platform_display_name("macos"), "\"macos\"");
}

TEST(ParseManifest, RefusalsInTheirOrder) {
  struct Case {
    std::string extra;
    std::string files;  // empty: the default three files
    std::string error;
  };
  const std::string launcher_ok = "\"sha256\":\"" + kSha1 + "\"";
  const Case cases[] = {
      {"\"format\":\"1\"", "", "missing \"format\""},
      {"\"format\":null", "", "missing \"format\""},
      {"\"format\":1.0", "", "missing \"format\""},
      {"\"format\":2", "", "manifest format 2 is not supported by this launcher"},
      {"\"format\":-1", "", "manifest format -1 is not supported by this launcher"},
      // format is judged before everything else, even a missing product.
      {"\"format\":2,\"product\":null", "", "manifest format 2 is not supported by this launcher"},
      {"\"product\":null", "", "missing \"product\""},
      {"\"product\":1", "", "\"product\" must be a string"},
      {"\"channel\":null", "", "missing \"channel\""},
      {"\"version\":[]", "", "\"version\" must be a string"},
      {"\"exe\":null", "", "missing \"exe\""},
      {"\"notes\":3", "", "\"notes\" must be a string"},
      {"\"published\":false", "", "\"published\" must be a string"},
      {"\"min_free_disk\":-1", "", "\"min_free_disk\" must be a non-negative integer"},
      {"\"total_size\":1e3", "", "\"total_size\" must be a non-negative integer"},
      {"\"serial\":null", "", "missing \"serial\""},
      {"\"serial\":5.0", "", "\"serial\" must be a non-negative integer"},
      {"\"serial\":\"5\"", "", "\"serial\" must be a non-negative integer"},
      // Getters run before the value checks: a bad product loses to a bad serial.
      {"\"product\":\"zrk\",\"serial\":-1", "", "\"serial\" must be a non-negative integer"},
      {"\"product\":\"zrk\"", "", "manifest is for product \"zrk\", not \"ZRK\""},
      {"\"product\":\"ZRK \"", "", "manifest is for product \"ZRK \", not \"ZRK\""},
      // The product is judged before the platform.
      {"\"product\":\"zrk\",\"platform\":\"macos\"", "",
       "manifest is for product \"zrk\", not \"ZRK\""},
      {"\"channel\":\"Live\"", "", "invalid channel name"},
      {"\"channel\":\"\"", "", "invalid channel name"},
      {"\"version\":\"1.\"", "", "invalid version"},
      {"\"version\":\"x\",\"channel\":\"BAD\"", "", "invalid channel name"},
      {"\"launcher\":[]", "", "\"launcher\" must be an object"},
      {"\"launcher\":{\"version\":\"1\",\"size\":1}", "", "missing \"sha256\""},
      {"\"launcher\":{\"version\":\"1\"," + launcher_ok + ",\"size\":0}", "",
       "invalid \"launcher\" entry"},
      {"\"launcher\":{\"version\":\"1\"," + launcher_ok + ",\"size\":268435457}", "",
       "invalid \"launcher\" entry"},
      {"\"launcher\":{\"version\":\"1.x\"," + launcher_ok + ",\"size\":1}", "",
       "invalid \"launcher\" entry"},
      {"\"launcher\":{\"version\":\"1\",\"sha256\":\"" + std::string(64, 'A') + "\",\"size\":1}",
       "", "invalid \"launcher\" entry"},
      {"\"args\":\"-x\"", "", "\"args\" must be an array"},
      {"\"args\":[\"a\",1]", "", "\"args\" entries must be strings"},
      {"\"args\":[null]", "", "\"args\" entries must be strings"},
      {"\"args\":[\"" + std::string(1025, 'x') + "\"]", "", "\"args\" entries must be strings"},
      {"\"args\":{}", "[]", "\"args\" must be an array"},
      {"", "[]", "missing \"files\""},
      {"", "{}", "missing \"files\""},
      {"\"files\":null", "", "missing \"files\""},
      {"", "[1]", "\"files\" entries must be objects"},
      {"", "[{\"size\":1,\"sha256\":\"" + kSha1 + "\"}]", "missing \"path\""},
      {"", "[{\"path\":\"game.exe\",\"sha256\":\"" + kSha1 + "\"}]", "missing \"size\""},
      {"", "[" + file_entry("game.exe", kSha1, "-1") + "]",
       "\"size\" must be a non-negative integer"},
      {"", "[{\"path\":\"game.exe\",\"size\":1,\"sha256\":null}]", "missing \"sha256\""},
      {"", "[" + file_entry("a//b") + "]", "rejected path \"a//b\": empty path component"},
      {"", "[" + file_entry("Saved/x.sav", "bad") + "]",
       "rejected path \"Saved/x.sav\": user data folder 'Saved' is never managed"},
      {"", "[" + file_entry("game.exe", std::string(64, 'F')) + "]",
       "invalid sha256 for \"game.exe\""},
      {"", "[" + file_entry("game.exe", kSha1.substr(1)) + "]", "invalid sha256 for \"game.exe\""},
      {"", "[" + file_entry("Data/a.pak") + "," + file_entry("data/A.PAK") + "]",
       "duplicate path \"data/A.PAK\""},
      {"", "[" + file_entry("x") + "," + file_entry("x") + "," + file_entry("bad:") + "]",
       "duplicate path \"x\""},
      // An entry's own checks come before its duplicate check, and a failing
      // entry ends the list before a later duplicate.
      {"", "[" + file_entry("x") + "," + file_entry("X") + ",1]", "duplicate path \"X\""},
      {"", "[" + file_entry("x") + "," + file_entry("x", std::string(64, 'F')) + "]",
       "invalid sha256 for \"x\""},
      {"", "[" + file_entry("x") + "," + file_entry("bad:") + "," + file_entry("x") + "]",
       "rejected path \"bad:\": invalid character"},
      // A file named like another's install copy would be overwritten by it.
      {"",
       "[" + file_entry("game.exe") + "," + file_entry("x.pak") + "," + file_entry("x.pak.copy") +
           "]",
       "path \"x.pak.copy\" is the name of the install's copy of \"x.pak\""},
      {"",
       "[" + file_entry("game.exe") + "," + file_entry("d/X.PAK.Copy") + "," +
           file_entry("D/x.pak") + "]",
       "path \"d/X.PAK.Copy\" is the name of the install's copy of \"D/x.pak\""},
      {"",
       "[" + file_entry("game.exe") + "," + file_entry("\xC3\xA9.copy") + "," +
           file_entry("\xC3\x89") + "]",
       "path \"\xC3\xA9.copy\" is the name of the install's copy of \"\xC3\x89\""},
      // ... checked after the duplicates, before the removals.
      {"\"remove\":[\"data/a.pak\"]",
       "[" + file_entry("game.exe") + "," + file_entry("a.copy") + "," + file_entry("a") + "," +
           file_entry("A") + "]",
       "duplicate path \"A\""},
      {"\"remove\":[\"a\"]",
       "[" + file_entry("game.exe") + "," + file_entry("a.copy") + "," + file_entry("b") + "," +
           file_entry("b.copy") + "]",
       "path \"b.copy\" is the name of the install's copy of \"b\""},
      {"\"remove\":\"x\"", "", "\"remove\" must be an array"},
      {"\"remove\":[\"x\",2]", "", "\"remove\" entries must be strings"},
      {"\"remove\":[\"../x\"]", "", "rejected remove path \"../x\": '.' or '..' component"},
      {"\"remove\":[\"DATA/a.pak\"]", "", "path \"DATA/a.pak\" is listed in both files and remove"},
      {"\"remove\":[\"\xC3\x89.pak\"]",
       "[" + file_entry("game.exe") + "," + file_entry("\xC3\xA9.pak") + "]",
       "path \"\xC3\x89.pak\" is listed in both files and remove"},
      {"\"exe\":\"ZRKLauncher.exe\"", "",
       "rejected exe path: the launcher is not managed as a game file"},
      {"\"exe\":\"bin/game.exe\"", "", "the start program is not part of the manifest"},
      // The exe is checked last: a bad remove entry is reported first.
      {"\"exe\":\"a\\\\b\",\"remove\":[\"a\\\\b\"]", "",
       "rejected remove path \"a\\b\": backslash in path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra + " files=" + c.files);
    Manifest m;
    std::string error;
    EXPECT_FALSE(parse_manifest(tree(c.extra, c.files), L"ZRKLauncher.exe", m, error));
    EXPECT_EQ(error, c.error);
  }
}

// A files entry's optional chunk index: kept when well formed, and a
// malformed one refuses the manifest like any other malformed field.
TEST(ParseManifest, ChunkIndexOfAFilesEntry) {
  auto entry = [](const std::string& chunks) {
    return "[{\"path\":\"big.pak\",\"size\":5,\"sha256\":\"" + kSha1 + "\",\"chunks\":" + chunks +
           "}," + file_entry("game.exe") + "]";
  };
  const std::string good = "{\"sha256\":\"" + kSha2 + "\",\"size\":67108864,\"extra\":1}";
  Manifest m;
  std::string error;
  ASSERT_TRUE(parse_manifest(tree("", entry(good)), L"ZRKLauncher.exe", m, error)) << error;
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_TRUE(m.files[0].chunks.present());
  EXPECT_EQ(m.files[0].chunks.sha256, kSha2);
  EXPECT_EQ(m.files[0].chunks.size, 67108864u);
  EXPECT_FALSE(m.files[1].chunks.present());
  ASSERT_TRUE(parse_manifest(tree("", entry("null")), L"ZRKLauncher.exe", m, error)) << error;
  EXPECT_FALSE(m.files[0].chunks.present());

  const std::string sha = "\"sha256\":\"" + kSha2 + "\"";
  struct Case {
    std::string chunks;
    std::string error;
  };
  const Case cases[] = {
      {"[]", "\"chunks\" must be an object for \"big.pak\""},
      {"\"x\"", "\"chunks\" must be an object for \"big.pak\""},
      {"{\"size\":10}", "invalid chunks sha256 for \"big.pak\""},
      {"{\"sha256\":\"" + std::string(64, 'A') + "\",\"size\":10}",
       "invalid chunks sha256 for \"big.pak\""},
      {"{\"sha256\":5,\"size\":10}", "invalid chunks sha256 for \"big.pak\""},
      {"{" + sha + "}", "invalid chunks size for \"big.pak\" (1 to 64 MiB)"},
      {"{" + sha + ",\"size\":0}", "invalid chunks size for \"big.pak\" (1 to 64 MiB)"},
      {"{" + sha + ",\"size\":-1}", "invalid chunks size for \"big.pak\" (1 to 64 MiB)"},
      {"{" + sha + ",\"size\":1.5}", "invalid chunks size for \"big.pak\" (1 to 64 MiB)"},
      {"{" + sha + ",\"size\":\"10\"}", "invalid chunks size for \"big.pak\" (1 to 64 MiB)"},
      {"{" + sha + ",\"size\":67108865}", "invalid chunks size for \"big.pak\" (1 to 64 MiB)"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse_manifest(tree("", entry(c.chunks)), L"ZRKLauncher.exe", m, error))
        << c.chunks;
    EXPECT_EQ(error, c.error) << c.chunks;
  }
}

TEST(ParseManifest, CopyNamesWithoutTheirOriginalPass) {
  // Only a listed "<name>" beside its "<name>.copy" collides; a removal of the
  // original, a bare ".copy" and a copy of a copy's name alone are fine.
  Manifest m;
  std::string error;
  EXPECT_TRUE(parse_manifest(
      tree("\"remove\":[\"x.pak\"]", "[" + file_entry("game.exe") + "," + file_entry("x.pak.copy") +
                                         "," + file_entry(".copy") + "," + file_entry("COPY") +
                                         "," + file_entry("y.copy.copy") + "," +
                                         file_entry("x.pakcopy") + "]"),
      L"ZRKLauncher.exe", m, error))
      << error;
  EXPECT_EQ(install_copy_base("a/b.Copy"), "a/b");
  EXPECT_EQ(install_copy_base(".copy"), "");
  EXPECT_EQ(install_copy_base("b.cop"), "");
}

TEST(ParseManifest, PathIdentityIgnoresCase) {
  Manifest m;
  std::string error;
  ASSERT_TRUE(parse_manifest(tree("\"exe\":\"Game.EXE\""), L"", m, error)) << error;
  EXPECT_EQ(m.exe, "Game.EXE");
  // Non-ASCII letters fold too: "É.pak" and "é.pak" are one file.
  EXPECT_FALSE(
      parse_manifest(tree("", "[" + file_entry("game.exe") + "," + file_entry("\xC3\x89.pak") +
                                  "," + file_entry("\xC3\xA9.pak") + "]"),
                     L"", m, error));
  EXPECT_EQ(error, "duplicate path \"\xC3\xA9.pak\"");
}

// Many files: every identity stays distinct until a case variant of an early
// one comes last.
TEST(ParseManifest, DuplicateAmongManyFiles) {
  std::string files = "[" + file_entry("game.exe");
  for (int i = 0; i < 3000; ++i) {
    // Appended piece by piece: "," + string trips GCC 12's -Wrestrict at -O3.
    files += ',';
    files += file_entry("data/file_" + std::to_string(i));
  }
  Manifest m;
  std::string error;
  ASSERT_TRUE(parse_manifest(tree("", files + "]"), L"", m, error)) << error;
  EXPECT_EQ(m.files.size(), 3001u);
  EXPECT_FALSE(
      parse_manifest(tree("", files + "," + file_entry("DATA/File_17") + "]"), L"", m, error));
  EXPECT_EQ(error, "duplicate path \"DATA/File_17\"");
  EXPECT_FALSE(parse_manifest(tree("\"remove\":[\"data/x\",\"data/FILE_2999\"]", files + "]"), L"",
                              m, error));
  EXPECT_EQ(error, "path \"data/FILE_2999\" is listed in both files and remove");
}

// A list long enough to be checked in several slices at once: the first
// failure in document order still decides the message, a duplicate before
// an entry's failure still wins over it, and the records come out in order.
TEST(ParseManifest, LongListsKeepTheOrderOfChecks) {
  constexpr int kFiles = 40000;
  auto path_of = [](int i) {
    return i == 0 ? std::string("game.exe") : "data/f_" + std::to_string(i);
  };
  auto sha_of = [](int i) {
    std::string sha = kSha1;
    for (int d = 0; d < 5; ++d) sha[63 - d] = "0123456789abcdef"[(i >> (4 * d)) & 15];
    return sha;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> replaced;  // entry index, new entry text
    std::string error;                                  // empty: accepted
  };
  const std::string bad_sha = std::string(64, 'g');
  const Case cases[] = {
      {"all valid", {}, ""},
      {"late entry failure",
       {{35000, file_entry("data/f_35000", bad_sha)}},
       "invalid sha256 for \"data/f_35000\""},
      {"early failure before a late one",
       {{5, file_entry("data/../x")}, {30000, file_entry("data/f_30000", bad_sha)}},
       "rejected path \"data/../x\": '.' or '..' component"},
      {"duplicate far apart", {{39000, file_entry("DATA/F_2")}}, "duplicate path \"DATA/F_2\""},
      {"duplicate before an entry failure",
       {{20000, file_entry("DATA/F_1")}, {30000, file_entry("data/f_30000", bad_sha)}},
       "duplicate path \"DATA/F_1\""},
      {"entry failure before a duplicate",
       {{10000, file_entry("data/f_10000", bad_sha)}, {30000, file_entry("DATA/F_1")}},
       "invalid sha256 for \"data/f_10000\""},
      {"last entry not an object", {{kFiles - 1, "1"}}, "\"files\" entries must be objects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string files = "[";
    std::size_t next = 0;
    for (int i = 0; i < kFiles; ++i) {
      if (i != 0) files += ",";
      if (next < c.replaced.size() && c.replaced[next].first == i) {
        files += c.replaced[next++].second;
      } else {
        files += file_entry(path_of(i), sha_of(i), std::to_string(i));
      }
    }
    Manifest m;
    std::string error;
    const bool ok = parse_manifest(tree("", files + "]"), L"", m, error);
    if (!c.error.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(m.files.size(), static_cast<std::size_t>(kFiles));
    std::uint64_t sum = 0;
    for (int i = 0; i < kFiles; ++i) {
      const ManifestFile& file = m.files[static_cast<std::size_t>(i)];
      ASSERT_EQ(file.path, path_of(i));
      ASSERT_EQ(file.size, static_cast<std::uint64_t>(i));
      ASSERT_EQ(file.sha256, sha_of(i)) << i;
      sum += static_cast<std::uint64_t>(i);
    }
    EXPECT_EQ(m.total_size, sum);
  }
}

TEST(ManifestLocalPath, PlatformSeparatorsAndWideText) {
  const std::wstring sep(1, kPathSeparator);
  EXPECT_EQ(manifest_local_path("game.exe"), L"game.exe");
  EXPECT_EQ(manifest_local_path("data/maps/a.pak"), L"data" + sep + L"maps" + sep + L"a.pak");
  EXPECT_EQ(manifest_local_path("d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5.pak"),
            L"d\u00E9j\u00E0" + sep + L"\u65E5.pak");
  EXPECT_EQ(path_identity_key(manifest_local_path("d\xC3\xA9j\xC3\xA0/x.pak")),
            L"D\u00C9J\u00C0" + sep + L"X.PAK");
}

// Text that does not fit must never be kept shortened: a cut digest could
// pass for another file's.
TEST(DigestText, KeepsUpToSixtyFourBytesAndRefusesLongerText) {
  DigestText digest(kSha2);
  EXPECT_EQ(digest.view(), kSha2);
  EXPECT_EQ(digest, DigestText(kSha2));
  EXPECT_FALSE(digest == DigestText(kSha1));
  digest = kSha1 + "0";
  EXPECT_TRUE(digest.empty());
  EXPECT_EQ(digest.str(), "");
  digest = "abc";
  EXPECT_EQ(digest.view(), "abc");
}

TEST(ParseManifest, RootMustBeAnObject) {
  JsonValue root;
  root.set_elements({});
  Manifest m;
  LauncherInfo info;
  std::string error;
  EXPECT_FALSE(parse_manifest(root, L"", m, error));
  EXPECT_EQ(error, "manifest is not a JSON object");
  error.clear();
  EXPECT_FALSE(parse_launcher_entry(root, info, error));
  EXPECT_EQ(error, "manifest is not a JSON object");
}

// The launcher entry is read on its own, before the rest of the manifest is
// judged: a manifest of an unknown format can still name a newer launcher.
TEST(ParseLauncherEntry, ReadsOnlyTheLauncher) {
  JsonValue root;
  std::string error;
  ASSERT_TRUE(parse_json("{\"format\":9,\"launcher\":{\"version\":\"2.0\",\"sha256\":\"" + kSha1 +
                             "\",\"size\":1,\"x\":0}}",
                         root, error));
  LauncherInfo info;
  info.present = true;
  ASSERT_TRUE(parse_launcher_entry(root, info, error)) << error;
  EXPECT_TRUE(info.present);
  EXPECT_EQ(info.version, "2.0");
  EXPECT_EQ(info.size, 1u);

  ASSERT_TRUE(parse_json("{\"format\":9}", root, error));
  ASSERT_TRUE(parse_launcher_entry(root, info, error)) << error;
  EXPECT_FALSE(info.present);
  EXPECT_TRUE(info.version.empty());
  EXPECT_TRUE(info.sha256.empty());
  EXPECT_EQ(info.size, 0u);
}

TEST(ManifestSyntax, Versions) {
  struct Case {
    std::string version;
    bool valid;
  };
  const Case cases[] = {
      {"1", true},
      {"1.0.0.0", true},
      {"01.2", true},
      {"1000000000", true},
      {"0001.0000000002.3", true},
      {"1000000000.1000000000.1.1", true},
      {"1000000000.1000000000.1000000000.1", false},  // 34 bytes
      {std::string(32, '0'), true},
      {std::string(33, '0'), false},
      {"1.0.0.0.0", false},
      {"1..2", false},
      {".1", false},
      {"1.", false},
      {"1000000001", false},
      {"99999999999999999999", false},
      {"a1", false},
      {"1.2a", false},
      {"", false},
      {"1 ", false},
      {"-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(is_valid_version(c.version), c.valid);
  }
}

TEST(ManifestSyntax, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},    {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},    {"x", "1", 0},
      {"1", "1.", 0},         {"2", "1.9.9.9", 1},
      {"1.0.0.1", "1", 1},    {"01.2", "1.2", 0},
      {"1.2.3", "1.2.4", -1}, {"1000000000", "999999999.9", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.result);
  }
}

TEST(ManifestSyntax, ChannelNamesAndDigests) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case channels[] = {
      {"live", true},  {"beta_2-test", true}, {std::string(32, 'z'), true},
      {"Live", false}, {"", false},           {std::string(33, 'a'), false},
      {"a b", false},  {"a.b", false},        {"\xC3\xA9", false},
  };
  for (const Case& c : channels) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_channel_name(c.text), c.valid);
  }
  const Case digests[] = {
      {std::string(64, '0'), true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "A", false},
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const Case& c : digests) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_sha256_hex(c.text), c.valid);
  }
}

// The digest check reads eight bytes at a time: every byte value, at the
// first, a middle and the last position of a word and of the text, must be
// judged alone, whatever its neighbours are.
TEST(ManifestSyntax, DigestCheckJudgesEveryByteAtEveryPlaceOfAWord) {
  for (std::size_t position : {0u, 7u, 8u, 35u, 56u, 63u}) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text(64, 'f');
      if (position > 0) text[position - 1] = '0';
      text[position] = static_cast<char>(byte);
      const bool expected = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
      SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << position);
      EXPECT_EQ(is_sha256_hex(text), expected);
    }
  }
}

}  // namespace
}  // namespace zrk
