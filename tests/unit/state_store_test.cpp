#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_fixture.h"
#include "update/state_store.h"

namespace zrk {
namespace {

using test::TempDir;

TEST(StateStoreTest, LineRules) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string content;
    Map expected;
  };
  const Case cases[] = {
      {"plain LF lines", "channel=live\ncomplete=1\n", {{"channel", "live"}, {"complete", "1"}}},
      {"CR LF lines", "channel=live\r\ncomplete=1\r\n", {{"channel", "live"}, {"complete", "1"}}},
      {"last line without line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"second equals sign belongs to the value", "k=a=b\n", {{"k", "a=b"}}},
      {"line starting with equals is skipped", "=x\nk=v\n", {{"k", "v"}}},
      {"line without equals is skipped", "garbage\nk=v\n", {{"k", "v"}}},
      {"trailing equals stores an empty value", "k=\n", {{"k", ""}}},
      {"spaces belong to key and value", " k = v \n", {{" k ", " v "}}},
      {"later duplicate wins", "k=1\nk=2\n", {{"k", "2"}}},
      {"empty lines skipped", "\n\r\nk=v\n\n", {{"k", "v"}}},
      {"only one CR removed", "k=v\r\r\n", {{"k", "v\r"}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring path = join_path(dir.path(), L"state.txt");
    test::write_bytes(path, c.content);
    StateStore store;
    store.load(path);
    EXPECT_EQ(store.entries(), c.expected);
  }
}

TEST(StateStoreTest, SizeLimitIsOneMebibyte) {
  // Up to 1 MiB every pair is read; beyond it only the launcher's own keys.
  struct Case {
    std::size_t size;
    bool other_keys_kept;
  };
  for (const Case c : {Case{1048576, true}, Case{1048577, false}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const std::wstring path = join_path(dir.path(), L"state.txt");
    std::string content = "installed.version=1.0\n";
    content += "pad=" + std::string(c.size - content.size() - 5, 'x') + "\n";
    ASSERT_EQ(content.size(), c.size);
    test::write_bytes(path, content);
    StateStore store;
    store.load(path);
    EXPECT_EQ(store.get("installed.version", ""), "1.0");
    EXPECT_EQ(store.has("pad"), c.other_keys_kept);
  }
}

TEST(StateStoreTest, OversizedFileKeepsTheLauncherKeys) {
  // Own keys before, between and after junk, across read pieces, one of them
  // repeated (the later value wins), a long junk line and a CR LF line; the
  // last line has no line feed.
  std::string content = "serial.live=7\nchannel=beta\r\njunk=" + std::string(70000, 'j') + "\n";
  for (int i = 0; i < 90000; ++i) content += "other" + std::to_string(i) + "=" + "y\n";
  content += "installed.version=2.0\ninstalled.serial=9\nserial.beta=12\n";
  content += "serial.live=" + std::string(5000, '8') + "\n";  // too long to be one
  content += "installed.channel=beta\ncomplete=0\nupdating.serial=9\nserial.live=8";
  ASSERT_GT(content.size(), 1048576u);
  TempDir dir;
  const std::wstring path = join_path(dir.path(), L"state.txt");
  test::write_bytes(path, content);
  StateStore store;
  store.load(path);
  const std::map<std::string, std::string> expected = {
      {"channel", "beta"},           {"complete", "0"},
      {"installed.channel", "beta"}, {"installed.serial", "9"},
      {"installed.version", "2.0"},  {"serial.beta", "12"},
      {"serial.live", "8"},          {"updating.serial", "9"}};
  EXPECT_EQ(store.entries(), expected);
  // The next save leaves a file of the kept keys only.
  ASSERT_TRUE(store.save());
  StateStore reread;
  reread.load(path);
  EXPECT_EQ(reread.entries(), expected);
}

TEST(StateStoreTest, LoadEmptiesAndMissingFileLoadsNothing) {
  TempDir dir;
  StateStore store;
  store.set("stale", "1");
  store.load(join_path(dir.path(), L"missing.txt"));
  EXPECT_TRUE(store.entries().empty());
  EXPECT_EQ(store.get("channel", "live"), "live");
}

TEST(StateStoreTest, SaveWritesKeysOnceInBytewiseOrder) {
  TempDir dir;
  const std::wstring path = join_path(dir.path(), L"state.txt");
  test::write_bytes(path, "zeta=1\r\nalpha=old\nalpha=new\n");
  StateStore store;
  store.load(path);
  store.set("\xc3\xa9t\xc3\xa9", "utf8");  // a high byte sorts after every ASCII key
  store.set("Beta", "2");
  ASSERT_TRUE(store.save());
  EXPECT_EQ(test::read_bytes(path), "Beta=2\nalpha=new\nzeta=1\n\xc3\xa9t\xc3\xa9=utf8\n");
  EXPECT_FALSE(test::exists(path + L".tmp"));

  StateStore again;
  again.load(path);
  EXPECT_EQ(again.entries(), store.entries());
}

TEST(StateStoreTest, EmptyStoreSavesEmptyFile) {
  TempDir dir;
  const std::wstring path = join_path(dir.path(), L"state.txt");
  StateStore store;
  store.load(path);
  ASSERT_TRUE(store.save());
  EXPECT_TRUE(test::exists(path));
  EXPECT_EQ(test::read_bytes(path), "");
}

TEST(StateStoreTest, SaveIntoMissingFolderFails) {
  TempDir dir;
  StateStore store;
  store.load(join_path(join_path(dir.path(), L"nope"), L"state.txt"));
  store.set("k", "v");
  EXPECT_FALSE(store.save());
}

}  // namespace
}  // namespace zrk
