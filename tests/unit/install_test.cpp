#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "file_blocker.h"
#include "test_links.h"

namespace zrk {
namespace {

using test::make_content;
using test::manifest_file;

class InstallTest : public test::EngineTest {
 protected:
  // Stages content as a verified blob would be.
  void stage(const std::string& content) { test::write_bytes(blob(sha256_hex(content)), content); }
  void expect_cached(const ManifestFile& file) {
    std::uint64_t size = 0, time = 0;
    ASSERT_TRUE(file_info(game(file.path), size, time)) << file.path;
    std::string digest;
    EXPECT_TRUE(hash_cache().lookup(file.path, size, time, digest)) << file.path;
    EXPECT_EQ(digest, file.sha256) << file.path;
  }
  StateStore saved_state() {
    StateStore s;
    s.load(join_path(layout().state_dir, L"state.txt"));
    return s;
  }
};

TEST_F(InstallTest, SharedContentIsCopiedAndTheLastUserTakesTheBlob) {
  const std::string shared = make_content(70000, 1);
  const std::string own = make_content(500, 2);
  Manifest m;
  m.serial = 42;
  m.files.push_back(manifest_file("a/one.bin", shared));
  m.files.push_back(manifest_file("b/deep/new/two.bin", shared));
  m.files.push_back(manifest_file("three.bin", shared));
  m.files.push_back(manifest_file("own.bin", own));
  test::write_bytes(game("three.bin"), "old content");
  stage(shared);
  stage(own);

  std::string error;
  ASSERT_TRUE(engine().install_update(m, {0, 1, 2, 3}, error)) << error;
  for (const ManifestFile& f : m.files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(test::read_bytes(game(f.path)), f.path == "own.bin" ? own : shared);
    EXPECT_FALSE(test::exists(game(f.path) + L".copy"));
    expect_cached(f);
  }
  EXPECT_FALSE(test::exists(blob(sha256_hex(shared))));
  EXPECT_FALSE(test::exists(blob(sha256_hex(own))));
  EXPECT_EQ(ui.total.load(), 4u);
  EXPECT_EQ(ui.done.load(), 4u);
  EXPECT_EQ(ui.phase.load(), ProgressPhase::Installing);
  ASSERT_FALSE(ui.statuses().empty());
  EXPECT_EQ(ui.statuses()[0].headline, L"Installing the update...");
  StateStore state = saved_state();
  EXPECT_EQ(state.get("complete", "?"), "0");
  EXPECT_EQ(state.get("updating.serial", "?"), "42");
  EXPECT_TRUE(ui.asks().empty());
}

// Clearing the staging folders takes only the launcher's own names and never
// works through a link standing in a staging folder's place.
TEST_F(InstallTest, ClearStagingTakesOnlyOwnNamesAndNeverWhereALinkLeads) {
  const std::string digest = sha256_hex("x");
  const std::wstring elsewhere = join_path(dir.path(), L"elsewhere");
  ASSERT_TRUE(create_directories(elsewhere));
  const std::vector<std::wstring> theirs = {L"save.sav", from_utf8(digest) + L".bak",
                                            from_utf8(digest.substr(0, 63)), L"notes.txt"};
  for (const std::wstring& name : theirs) test::write_bytes(join_path(elsewhere, name), "mine");
  test::write_bytes(join_path(elsewhere, from_utf8(digest) + L".part"), "a digest name");
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(layout().dl_dir), ec);
  const bool link_made = test::make_folder_link(elsewhere, layout().dl_dir);
  if (!link_made) {
    ASSERT_TRUE(create_directories(layout().dl_dir));  // none here (Wine)
  }
  const bool link_seen = link_made && test::is_link(layout().dl_dir);

  test::write_bytes(blob(digest), "own");
  test::write_bytes(part(digest), "own");
  const std::wstring not_hex = from_utf8(digest.substr(0, 63)) + L"g";
  test::write_bytes(join_path(layout().blobs_dir, not_hex), "not own");
  test::write_bytes(join_path(layout().blobs_dir, L"notes.txt"), "mine");
  ASSERT_TRUE(create_directories(join_path(layout().blobs_dir, from_utf8(sha256_hex("y")))));

  EXPECT_TRUE(layout().clear_staging());
  for (const std::wstring& name : theirs) {
    EXPECT_EQ(test::read_bytes(join_path(elsewhere, name)), "mine");
  }
  EXPECT_FALSE(test::exists(blob(digest)));
  std::vector<std::wstring> left = list_directory(layout().blobs_dir);
  std::sort(left.begin(), left.end());
  std::vector<std::wstring> expected = {from_utf8(sha256_hex("y")), L"notes.txt", not_hex};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  if (link_seen) {
    // The link gave way to a folder of the launcher's own; even a digest
    // name where it led stays.
    EXPECT_FALSE(test::is_link(layout().dl_dir));
    EXPECT_TRUE(list_directory(layout().dl_dir).empty());
    EXPECT_TRUE(test::exists(join_path(elsewhere, from_utf8(digest) + L".part")));
  }
}

// A staged blob that became a second name of a file elsewhere is never
// installed: the install of that file fails and the file elsewhere keeps
// its content and its second name.
TEST_F(InstallTest, AStagedBlobThatIsASecondNameIsNeverInstalled) {
  const std::string content = make_content(1000, 5);
  Manifest m;
  m.files.push_back(manifest_file("data/x.bin", content));
  const std::wstring outside = join_path(dir.path(), L"outside.bin");
  test::write_bytes(outside, content);
  std::error_code ec;
  std::filesystem::create_hard_link(std::filesystem::path(outside),
                                    std::filesystem::path(blob(sha256_hex(content))), ec);
  ASSERT_FALSE(ec) << ec.message();
  ui.push_answers({Answer::cancel});
  std::string error;
  EXPECT_FALSE(engine().install_update(m, {0}, error));
  EXPECT_NE(error.find("could not replace data/x.bin"), std::string::npos) << error;
  EXPECT_FALSE(test::exists(game("data/x.bin")));
  // The blob was not moved: both names are still there.
  EXPECT_TRUE(test::exists(blob(sha256_hex(content))));
  EXPECT_EQ(test::read_bytes(outside), content);
}

TEST_F(InstallTest, RemovalEntriesAreLeftToTheDroppedFileRule) {
  // A removal entry names a file to delete only when the installed release
  // put it there (remove_dropped_files); the install itself deletes nothing.
  Manifest m;
  m.remove.push_back(test::removal("old/gone.bin"));
  m.remove.push_back(test::removal("a_folder"));
  test::write_bytes(game("old/gone.bin"), "x");
  std::filesystem::create_directories(std::filesystem::path(game("a_folder")));
  hash_cache().put("keep.bin", std::string(64, 'c'), 1, 1);

  std::string error;
  ASSERT_TRUE(engine().install_update(m, {}, error)) << error;
  EXPECT_TRUE(test::exists(game("old/gone.bin")));
  EXPECT_TRUE(test::exists(game("a_folder")));
  EXPECT_EQ(ui.total.load(), 0u);
  EXPECT_EQ(ui.done.load(), 0u);
  HashCache saved;
  saved.load(join_path(layout().state_dir, L"hashcache.txt"));
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(InstallTest, RemovalsOfFilesMissingFilesAndFolders) {
  const ManifestFile gone = manifest_file("old/gone.bin", "x");
  const ManifestFile never = manifest_file("never/was.bin", "y");
  const ManifestFile folder = manifest_file("a_folder", "z");
  test::write_bytes(game("old/gone.bin"), "x");
  std::filesystem::create_directories(std::filesystem::path(game("a_folder")));
  test::write_bytes(game("keep.bin"), "k");
  std::uint64_t size = 0, time = 0;
  ASSERT_TRUE(file_info(game("old/gone.bin"), size, time));
  hash_cache().put("old/gone.bin", gone.sha256.str(), size, time);
  hash_cache().put("keep.bin", std::string(64, 'c'), 1, 1);

  std::string error;
  ASSERT_TRUE(
      engine().remove_dropped_files({gone, never, folder}, Manifest(), L"ZRKLauncher", error))
      << error;
  EXPECT_FALSE(test::exists(game("old/gone.bin")));
  EXPECT_TRUE(test::exists(game("a_folder")));
  EXPECT_TRUE(test::exists(game("keep.bin")));
  EXPECT_TRUE(logged("removed old/gone.bin"));
  EXPECT_FALSE(logged("removed never/was.bin"));
  EXPECT_FALSE(logged("removed a_folder"));
  EXPECT_EQ(ui.done.load(), 3u);
  EXPECT_EQ(ui.total.load(), 3u);
  // The deleted file's entry is gone from the saved cache; the other stays.
  HashCache saved;
  saved.load(join_path(layout().state_dir, L"hashcache.txt"));
  EXPECT_EQ(saved.size(), 1u);
  std::string digest;
  EXPECT_TRUE(saved.lookup("keep.bin", 1, 1, digest));
}

TEST_F(InstallTest, SuccessOnlyWithEveryListedFileInPlace) {
  const std::string a = make_content(300, 8);
  const std::string b = make_content(400, 9);
  Manifest m;
  m.files.push_back(manifest_file("a.bin", a));
  m.files.push_back(manifest_file("b.bin", b));
  stage(a);
  stage(b);
  std::string error;
  ASSERT_TRUE(engine().install_update(m, {0, 1}, error)) << error;
  ASSERT_TRUE(engine().check_listed_files(m, error)) << error;

  struct Case {
    const char* name;
    std::string content;  // of b.bin; empty: missing
  };
  for (const Case& c :
       {Case{"missing", ""}, Case{"same size, other bytes", a + "x" + b.substr(301)},
        Case{"shorter", b.substr(1)}}) {
    SCOPED_TRACE(c.name);
    std::uint32_t code = 0;
    ASSERT_TRUE(delete_file(game("b.bin"), code));
    if (!c.content.empty()) test::write_bytes(game("b.bin"), c.content);
    EXPECT_FALSE(engine().check_listed_files(m, error));
    EXPECT_EQ(error, "could not install b.bin: it is missing or differs after the install");
  }
  test::write_bytes(game("b.bin"), b);
  EXPECT_TRUE(engine().check_listed_files(m, error)) << error;
}

TEST_F(InstallTest, HeldTargetRetryThenContinues) {
  const std::string a = make_content(100, 1);
  const std::string b = make_content(200, 2);
  Manifest m;
  m.files.push_back(manifest_file("held.bin", a));
  m.files.push_back(manifest_file("next.bin", b));
  // The digest order decides which file goes first; hold that one.
  const std::size_t first = m.files[0].sha256 < m.files[1].sha256 ? 0 : 1;
  const ManifestFile& held = m.files[first];
  test::write_bytes(game(held.path), "in use");
  stage(a);
  stage(b);

  test::FileBlocker blocker;
  ASSERT_TRUE(blocker.block(game(held.path)));
  ui.push_answers({Answer::retry});
  ui.on_ask = [&](const test::RecordedAsk&) { blocker.release(); };

  std::string error;
  ASSERT_TRUE(engine().install_update(m, {0, 1}, error)) << error;
  ASSERT_EQ(ui.asks().size(), 1u);
  const std::wstring text = ui.asks()[0].text;
  EXPECT_EQ(text.rfind(L"Could not replace the file\n" + from_utf8(held.path) + L"\n(", 0), 0u)
      << to_utf8(text);
  EXPECT_NE(text.find(L")\n\nClose the game and any program that uses this file, then press "
                      L"Retry."),
            std::wstring::npos);
  EXPECT_EQ(ui.asks()[0].style(), std::pair(Buttons::retry_cancel, Icon::warning));
  EXPECT_TRUE(logged("replace " + held.path + " failed: "));
  EXPECT_EQ(test::read_bytes(game("held.bin")), a);
  EXPECT_EQ(test::read_bytes(game("next.bin")), b);
  EXPECT_EQ(ui.done.load(), 2u);
}

TEST_F(InstallTest, DeclinedRetryStopsWithCompleteStillZero) {
  struct Case {
    const char* name;
    bool unattended;
  };
  for (const Case c : {Case{"cancel pressed", false}, Case{"unattended", true}}) {
    SCOPED_TRACE(c.name);
    test::FakeUi local_ui(c.unattended);
    LaunchOptions local_options;
    local_options.unattended = c.unattended;
    test::TempDir local_dir;
    const InstallLayout layout = InstallLayout::under(join_path(local_dir.path(), L"game"));
    StateStore state;
    HashCache hash_cache;
    HttpSession http;
    UpdateEngine u(local_ui, layout, L"", http, state, hash_cache, EngineSettings());
    EXPECT_TRUE(layout.create_staging());
    state.load(layout.state_file(L"state.txt"));
    state.set("complete", "1");

    const std::string a = make_content(100, 1);
    const std::string b = make_content(200, 2);
    Manifest m;
    m.files.push_back(manifest_file("x/held.bin", a));
    m.files.push_back(manifest_file("other.bin", b));
    m.remove.push_back(test::removal("old.bin"));
    const std::size_t first = m.files[0].sha256 < m.files[1].sha256 ? 0 : 1;
    const std::wstring held = layout.game_file(m.files[first].path);
    const std::wstring other = layout.game_file(m.files[1 - first].path);
    const std::wstring old = layout.game_file("old.bin");
    test::write_bytes(held, "in use");
    test::write_bytes(old, "old");
    test::write_bytes(layout.blob_path(m.files[0].sha256.str()), a);
    test::write_bytes(layout.blob_path(m.files[1].sha256.str()), b);

    test::FileBlocker blocker;
    ASSERT_TRUE(blocker.block(held));
    std::string error;
    EXPECT_FALSE(u.install_update(m, {0, 1}, error));
    blocker.release();

    EXPECT_EQ(error.rfind("could not replace " + m.files[first].path + ": ", 0), 0u) << error;
    ASSERT_EQ(local_ui.asks().size(), 1u);
    EXPECT_EQ(local_ui.asks()[0].answer, Answer::cancel);
    EXPECT_EQ(local_ui.unscripted_asks(), c.unattended ? 0 : 1);
    EXPECT_FALSE(test::exists(other)) << "nothing after the failed file is installed";
    EXPECT_TRUE(test::exists(old)) << "removals are not done";
    EXPECT_EQ(local_ui.done.load(), 0u);
    StateStore saved;
    saved.load(layout.state_file(L"state.txt"));
    EXPECT_EQ(saved.get("complete", "?"), "0");
    // Unconsumed blobs stay staged for the next run.
    EXPECT_TRUE(test::exists(layout.blob_path(m.files[1 - first].sha256.str())));
  }
}

TEST_F(InstallTest, HeldRemovalAsksThenFailsWithItsText) {
  test::write_bytes(game("locked.bin"), "x");
  // Known unchanged without reading it: a held file cannot be hashed.
  std::uint64_t size = 0, time = 0;
  ASSERT_TRUE(file_info(game("locked.bin"), size, time));
  hash_cache().put("locked.bin", sha256_hex("x"), size, time);
  test::FileBlocker blocker;
  ASSERT_TRUE(blocker.block(game("locked.bin")));
  std::string error;
  EXPECT_FALSE(engine().remove_dropped_files({manifest_file("locked.bin", "x")}, Manifest(),
                                             L"ZRKLauncher", error));
  blocker.release();
  EXPECT_EQ(error.rfind("could not delete locked.bin: ", 0), 0u) << error;
  ASSERT_EQ(ui.asks().size(), 1u);
  EXPECT_EQ(ui.asks()[0].text.rfind(L"Could not delete the old file\nlocked.bin\n(", 0), 0u);
  EXPECT_TRUE(logged("remove locked.bin failed: "));
  EXPECT_TRUE(test::exists(game("locked.bin")));
}

TEST_F(InstallTest, WhatStandsInTheWayGoesBeforeTheNewFilesAreWritten) {
  // The installed release had a file "maps" and a folder "extra"; the new one
  // has a folder "maps" and a file "extra".
  Manifest installed;
  installed.files.push_back(manifest_file("maps", "old maps"));
  installed.files.push_back(manifest_file("extra/sub/y.txt", "y"));
  for (const ManifestFile& f : installed.files) test::write_bytes(game(f.path), "old maps");
  test::write_bytes(game("extra/sub/y.txt"), "y");
  hash_cache().put("maps", installed.files[0].sha256.str(), 8, 1);
  const std::string map = make_content(100, 3);
  const std::string extra = make_content(200, 4);
  Manifest m;
  m.serial = 2;
  m.files.push_back(manifest_file("maps/one.map", map));
  m.files.push_back(manifest_file("extra", extra));
  stage(map);
  stage(extra);

  InTheWay way;
  std::string error;
  ASSERT_TRUE(find_in_the_way(layout(), m, {0, 1}, &installed, hash_cache(), way, error)) << error;
  ASSERT_TRUE(engine().install_update(m, {0, 1}, error, way)) << error;

  EXPECT_EQ(test::read_bytes(game("maps/one.map")), map);
  EXPECT_EQ(test::read_bytes(game("extra")), extra);
  std::string digest;
  EXPECT_FALSE(hash_cache().lookup("maps", 8, 1, digest)) << "entry of a deleted file";
  EXPECT_TRUE(logged("removed extra/sub/y.txt (in the way of the new release)"));
  EXPECT_EQ(saved_state().get("complete", "?"), "0");
}

TEST_F(InstallTest, StaleCopiesOfTheHandledPathsGoFirst) {
  const std::string shared = make_content(3000, 5);
  Manifest m;
  m.files.push_back(manifest_file("a.bin", shared));
  m.files.push_back(manifest_file("b.bin", make_content(10, 6)));
  stage(shared);
  test::write_bytes(game("a.bin.copy"), "an interrupted copy");
  test::write_bytes(game("b.bin.copy"), "not handled by this install");
  test::write_bytes(game("b.bin"), "");

  std::string error;
  ASSERT_TRUE(engine().install_update(m, {0}, error)) << error;

  EXPECT_FALSE(test::exists(game("a.bin.copy")));
  EXPECT_TRUE(test::exists(game("b.bin.copy")));
  EXPECT_EQ(test::read_bytes(game("a.bin")), shared);
  EXPECT_TRUE(logged("removed stale a.bin.copy"));
}

TEST_F(InstallTest, AStateThatCannotBeMarkedStopsBeforeAnyFileChanges) {
  const std::string content = make_content(500, 7);
  Manifest m;
  m.serial = 5;
  m.files.push_back(manifest_file("game.bin", content));
  m.remove.push_back(test::removal("old.bin"));
  test::write_bytes(game("game.bin"), "old");
  test::write_bytes(game("old.bin"), "old");
  stage(content);
  ASSERT_TRUE(create_directories(layout().state_file(L"state.txt.tmp")));

  std::string error;
  EXPECT_FALSE(engine().install_update(m, {0}, error));

  EXPECT_EQ(error, "the install folder cannot be written (state.txt could not be saved)");
  EXPECT_EQ(test::read_bytes(game("game.bin")), "old");
  EXPECT_TRUE(test::exists(game("old.bin")));
  EXPECT_TRUE(test::exists(blob(sha256_hex(content))));
  EXPECT_TRUE(ui.asks().empty());
}

}  // namespace
}  // namespace zrk
