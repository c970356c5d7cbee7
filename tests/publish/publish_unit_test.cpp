// The studio tool's pure pieces: the remove list and its window, what a
// release reports, the version rule's text, the JSON it prints for CI and
// which blobs a manifest refers to, where a release came from and the version
// a launcher file carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_file.h"
#include "manifest/json.h"
#include "manifest_writer.h"
#include "release_origin.h"
#include "release_plan.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {
namespace {

std::string digest(char c) { return std::string(64, c); }

Manifest release_of(std::uint64_t serial, const std::vector<std::string>& paths,
                    const std::vector<std::string>& removes = {}) {
  Manifest m;
  m.format = 1;
  m.product = "ZRK";
  m.channel = "live";
  m.version = "1." + std::to_string(serial);
  m.serial = serial;
  m.exe = paths.front();
  for (const std::string& p : paths) {
    ManifestFile f;
    f.path = p;
    f.size = 1;
    f.sha256 = digest('a');
    m.files.push_back(std::move(f));
  }
  for (const std::string& p : removes) {
    ManifestFile f;
    f.path = p;
    m.remove.push_back(std::move(f));
  }
  return m;
}

std::vector<std::string> paths_of(const std::vector<ManifestFile>& files) {
  std::vector<std::string> out;
  for (const ManifestFile& f : files) out.push_back(f.path);
  return out;
}

// One channel's story: r1 has settings.ini, r2 drops it, later releases go on.
// The window decides how long the removal stays listed.
TEST(RemovalWindowTest, ARemovalIsListedByItsReleaseAndTheWindowAfterIt) {
  const Manifest r1 = release_of(1, {"game.exe", "settings.ini", "old.pak"});
  const Manifest r2 = release_of(2, {"game.exe", "old.pak"}, {"settings.ini"});
  const Manifest r3 = release_of(3, {"game.exe"}, {"old.pak", "settings.ini"});
  const Manifest r4 = release_of(4, {"game.exe"}, {"old.pak"});
  const Manifest next = release_of(5, {"game.exe"});
  struct Case {
    const char* what;
    std::vector<const Manifest*> window;  // previous first
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"window 0: only what the previous release still had", {&r4}, {}},
      {"window 1: old.pak, removed by r3, was listed by r3 and r4 only", {&r4, &r3}, {}},
      {"window 2: old.pak is listed a third time", {&r4, &r3, &r2}, {"old.pak"}},
      {"window 3 reaches r1: settings.ini, removed by r2, too",
       {&r4, &r3, &r2, &r1},
       {"old.pak", "settings.ini"}},
      {"a gap in the history keeps what the previous release listed", {&r4, nullptr}, {"old.pak"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_of(removed_paths(next, c.window)), c.expected) << c.what;
  }
}

TEST(RemovalWindowTest, NewAndOlderRemovalsInOrderOnceAndNotWhatReturned) {
  const Manifest r1 = release_of(1, {"game.exe", "a.txt", "b.txt"});
  const Manifest r2 = release_of(2, {"game.exe", "b.txt", "c.txt"}, {"a.txt"});
  // c.txt goes now, a.txt went in r2, B.TXT comes back (the same file for the launcher).
  const Manifest next = release_of(3, {"game.exe", "B.TXT"});
  const std::vector<const Manifest*> window = {&r2, &r1};
  EXPECT_EQ(paths_of(removed_paths(next, window)), (std::vector<std::string>{"c.txt", "a.txt"}));
  // A gap: r2's own remove list is kept, each path still once.
  const std::vector<const Manifest*> gap = {&r2, nullptr};
  EXPECT_EQ(paths_of(removed_paths(next, gap)), (std::vector<std::string>{"c.txt", "a.txt"}));
}

TEST(ReleaseDiffTest, ReportsOnlyNewRemovalsAndCountsTheCarriedOnes) {
  Manifest previous = release_of(4, {"game.exe", "gone.pak", "data/x.pak"}, {"older.txt"});
  previous.args = {"-a"};
  Manifest next = release_of(5, {"bin/game.exe", "data/x.pak", "new.pak"},
                             {"game.exe", "gone.pak", "older.txt"});
  next.files[1].sha256 = digest('b');
  next.args = {"-a", "-b"};
  const ReleaseDiff diff = diff_releases(&previous, next);
  EXPECT_EQ(diff.added, (std::vector<std::string>{"bin/game.exe", "new.pak"}));
  EXPECT_EQ(diff.changed, (std::vector<std::string>{"data/x.pak"}));
  EXPECT_EQ(diff.removed, (std::vector<std::string>{"game.exe", "gone.pak"}));
  EXPECT_EQ(diff.removals_carried, 1u);
  EXPECT_TRUE(diff.exe_changed);
  EXPECT_TRUE(diff.args_changed);
  const ReleaseDiff same = diff_releases(&previous, previous);
  EXPECT_FALSE(same.exe_changed);
  EXPECT_FALSE(same.args_changed);
  EXPECT_EQ(same.removals_carried, 1u);
}

TEST(VersionRuleTest, TheRefusalStatesTheAcceptedForm) {
  EXPECT_EQ(invalid_version_text("version", "1.2-beta1"),
            "invalid version \"1.2-beta1\": use 1 to 4 numbers separated by dots, e.g. 1.4.2 "
            "(digits only, each at most 1000000000, at most 32 characters)");
  // The example the text gives is accepted, the refused forms the rule names are not.
  EXPECT_TRUE(is_valid_version("1.4.2"));
  for (const char* bad : {"1.2-beta1", "1.2.3.4.5", "1000000001", "1..2"}) {
    EXPECT_FALSE(is_valid_version(bad)) << bad;
  }
}

// What CI reads must be JSON that any reader takes, control characters included.
TEST(JsonReportTest, ObjectsReadBackWithEveryCharacter) {
  std::string nasty = "tab\there \"quoted\" back\\slash line\nend";
  for (char c = 1; c < 0x20; ++c) nasty += c;
  JsonObject inner;
  inner.add("sha256", digest('c')).add("size", std::uint64_t{18446744073709551615ull} >> 1);
  JsonObject o;
  o.add("channel", "live").add("notes", nasty).add_bool("dry_run", true);
  o.add_strings("removed", {"a\x01.txt", "b.txt"}).add_raw("deleted", "[" + inner.text() + "]");
  JsonObject outer;
  outer.add("command", "release").add_members(o);

  JsonValue root;
  std::string error;
  ASSERT_TRUE(parse_json(outer.text(), root, error)) << error << ": " << outer.text();
  EXPECT_EQ(root.find("command")->string(), "release");
  EXPECT_EQ(root.find("notes")->string(), nasty);
  EXPECT_TRUE(root.find("dry_run")->boolean());
  ASSERT_EQ(root.find("removed")->elements().size(), 2u);
  EXPECT_EQ(root.find("removed")->elements()[0].string(), "a\x01.txt");
  const JsonValue& deleted = root.find("deleted")->elements()[0];
  EXPECT_EQ(deleted.find("size")->integer(), 9223372036854775807ll);
}

// The manifest text the tool signs carries control characters in notes and
// arguments through the launcher's reader unchanged.
TEST(ManifestWriterTest, ControlCharactersSurviveTheLaunchersReader) {
  Manifest m = release_of(7, {"game.exe"});
  m.notes = "line one\nline two\x1f\x02";
  m.args = {"-x\t\"y\""};
  Manifest back;
  std::string error;
  ASSERT_TRUE(parse_manifest_text(write_manifest_json(m), back, error)) << error;
  EXPECT_EQ(back.notes, m.notes);
  EXPECT_EQ(back.args, m.args);
}

TEST(ReferencedBlobsTest, FilesLauncherAndChunkIndexesEachOnce) {
  const std::string a = digest('a'), b = digest('b'), c = digest('c'), l = digest('d');
  const std::string text =
      "{\"format\": 1, \"product\": \"ZRK\", \"channel\": \"live\", \"version\": \"1\", "
      "\"serial\": 1, \"exe\": \"game.exe\", "
      "\"launcher\": {\"version\": \"2\", \"sha256\": \"" +
      l +
      "\", \"size\": 9}, "
      "\"files\": ["
      "{\"path\": \"game.exe\", \"size\": 5, \"sha256\": \"" +
      a +
      "\"},"
      "{\"path\": \"big.pak\", \"size\": 7, \"sha256\": \"" +
      b + "\", \"chunks\": {\"sha256\": \"" + c +
      "\", \"size\": 40}},"
      "{\"path\": \"copy.pak\", \"size\": 7, \"sha256\": \"" +
      b + "\", \"chunks\": {\"sha256\": \"" + c + "\", \"size\": 40}}]}";
  PublishedRelease r;
  std::string error;
  ASSERT_TRUE(parse_manifest_text(text, r.root, r.manifest, error)) << error;
  const std::vector<BlobRef> refs = referenced_blobs(r);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0].sha256, a);
  EXPECT_EQ(refs[1].sha256, b);
  EXPECT_EQ(refs[2].sha256, l);
  EXPECT_EQ(refs[2].size, 9u);
  EXPECT_EQ(refs[3].sha256, c);
  EXPECT_EQ(refs[3].size, 40u);
  EXPECT_EQ(refs[3].name, "the chunk index of \"big.pak\"");
  EXPECT_TRUE(refs[3].chunk_index);
  EXPECT_FALSE(refs[1].chunk_index);
}

// The origin is written into the manifest and read back from the text the
// launcher's own reader parsed: what history shows of every kind.
TEST(ReleaseOriginTest, EachKindSurvivesTheManifestAndTheLaunchersRules) {
  ReleaseOrigin promote;
  promote.kind = ReleaseOrigin::Kind::promote;
  promote.channel = "beta-2";
  promote.serial = 17;
  ReleaseOrigin rollback;
  rollback.kind = ReleaseOrigin::Kind::rollback;
  rollback.serial = 3;
  ReleaseOrigin build;
  build.kind = ReleaseOrigin::Kind::build;
  const struct {
    ReleaseOrigin origin;
    const char* text;
  } cases[] = {
      {build, "released from a build"},
      {promote, "promoted from channel beta-2 serial 17"},
      {rollback, "rolled back to serial 3"},
      {ReleaseOrigin{}, "origin not recorded"},
  };
  for (const auto& c : cases) {
    PublishedRelease r;
    std::string error;
    const std::string text = write_manifest_json(release_of(4, {"game.exe"}), c.origin);
    ASSERT_TRUE(parse_manifest_text(text, r.root, r.manifest, error)) << error;
    const ReleaseOrigin back = read_origin(r.root);
    EXPECT_EQ(back.kind, c.origin.kind) << c.text;
    EXPECT_EQ(back.channel, c.origin.channel) << c.text;
    EXPECT_EQ(back.serial, c.origin.serial) << c.text;
    EXPECT_EQ(origin_text(back), c.text);
  }
}

TEST(ReleaseOriginTest, AnOriginThisToolDoesNotReadIsUnknown) {
  for (const char* origin : {
           "\"build\"",                                                      // not an object
           "{}",                                                             // no kind
           "{\"kind\": \"merge\"}",                                          // another kind
           "{\"kind\": \"rollback\"}",                                       // no serial
           "{\"kind\": \"rollback\", \"serial\": 0}",                        // serials start at 1
           "{\"kind\": \"promote\", \"serial\": 2}",                         // no channel
           "{\"kind\": \"promote\", \"channel\": \"Beta\", \"serial\": 2}",  // no channel name
       }) {
    const std::string text =
        std::string("{\"format\": 1, \"product\": \"ZRK\", \"channel\": \"live\", ") +
        "\"version\": \"1\", \"serial\": 1, \"exe\": \"g\", \"origin\": " + origin +
        ", \"files\": [{\"path\": \"g\", \"size\": 1, \"sha256\": \"" + digest('a') + "\"}]}";
    PublishedRelease r;
    std::string error;
    ASSERT_TRUE(parse_manifest_text(text, r.root, r.manifest, error)) << origin << ": " << error;
    EXPECT_EQ(read_origin(r.root).kind, ReleaseOrigin::Kind::unknown) << origin;
  }
}

TEST(VersionMarkerTest, OnlyWellFormedMarkersEachVersionOnce) {
  const struct {
    std::string bytes;
    std::vector<std::string> versions;
  } cases[] = {
      {"", {}},
      {"ZRKLAUNCHER-VERSION:1.2.3;", {"1.2.3"}},
      {std::string("\0\0ZRKLAUNCHER-VERSION:1.2.3;\0", 29), {"1.2.3"}},  // NULs around
      {"ZRKLAUNCHER-VERSION:1.2.3", {}},                                 // no end
      {"ZRKLAUNCHER-VERSION:;", {}},                                     // no version
      {"ZRKLAUNCHER-VERSION:1.2.3.4.5;", {}},                            // five numbers
      {"ZRKLAUNCHER-VERSION:" + std::string(40, '1') + ";", {}},         // too long
      {"ZRKLAUNCHER-VERSION:ZRKLAUNCHER-VERSION:2;", {"2"}},             // the inner one
      {"ZRKLAUNCHER-VERSION:2;ZRKLAUNCHER-VERSION:1;ZRKLAUNCHER-VERSION:2;", {"2", "1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_version_markers(c.bytes), c.versions) << c.bytes;
}

}  // namespace
}  // namespace zrk::publish
