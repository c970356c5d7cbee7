#include <gtest/gtest.h>

#include <string>

#include "manifest/managed_path.h"

namespace zrk {
namespace {

constexpr const char* kOk = "";

struct Case {
  std::string path;
  const char* message;  // kOk when accepted
};

void expect_cases(const Case* begin, const Case* end, const std::wstring& own_name) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->path);
    std::string message = "untouched";
    const bool accepted = check_managed_path(c->path, own_name, message);
    if (std::string(c->message).empty()) {
      EXPECT_TRUE(accepted) << message;
    } else {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(message, c->message);
    }
  }
}

TEST(CheckManagedPath, RulesAndMessages) {
  const Case cases[] = {
      {std::string(400, 'a'), kOk},
      {std::string(396, 'a') + "/bcd", kOk},
      {std::string(401, 'a'), "empty or too long"},
      {"", "empty or too long"},
      {"a\\b", "backslash in path"},
      {"/a/..\\b", "backslash in path"},
      {"/a", "leading or trailing '/'"},
      {"a/", "leading or trailing '/'"},
      {"/", "leading or trailing '/'"},
      {"a//b", "empty path component"},
      {"a/./b", "'.' or '..' component"},
      {"../x", "'.' or '..' component"},
      {"x/..", "'.' or '..' component"},
      {"...", "component ends with a space or dot"},
      {"a:b", "invalid character"},
      {"what?", "invalid character"},
      {"x|y", "invalid character"},
      {"a\tb", "invalid character"},
      {std::string("a\0b", 3), "invalid character"},
      {"q\"uote", "invalid character"},
      {"s*/x", "invalid character"},
      {"<x>", "invalid character"},
      {"a\x1f", "invalid character"},
      {"my dir/x", kOk},
      {"data./x", "component ends with a space or dot"},
      {"x ", "component ends with a space or dot"},
      {"CON", "reserved device name"},
      {"con.txt", "reserved device name"},
      {"dir/Nul.tar.gz", "reserved device name"},
      {"COM1.log", "reserved device name"},
      {"lpt0", "reserved device name"},
      {"conin$", "reserved device name"},
      {"CONOUT$.x", "reserved device name"},
      {"a/clock$", "reserved device name"},
      {"aux/x", "reserved device name"},
      {"prn", "reserved device name"},
      {"com10", kOk},
      {"console", kOk},
      {"com", kOk},
      {"comx.txt", kOk},
      {"LPT9", "reserved device name"},
      {"clock", kOk},
      {"conx.txt", kOk},
      {"coma", kOk},
      // Superscript one to three name the ports as well; other superscripts
      // and other letters do not.
      {"com\xC2\xB9", "reserved device name"},
      {"COM\xC2\xB2.log", "reserved device name"},
      {"lpt\xC2\xB3", "reserved device name"},
      {"data/LPT\xC2\xB9.txt", "reserved device name"},
      {"com\xC2\xB9 .txt", "reserved device name"},
      {"com\xE2\x81\xB4", kOk},
      {"con\xC2\xB9", kOk},
      {"com\xC2\xB9"
       "1",
       kOk},
      // Spaces before the extension are dropped by Windows.
      {"NUL .txt", "reserved device name"},
      {"dir/con   .ini", "reserved device name"},
      {"COM1 .log", "reserved device name"},
      {"conin$ .x", "reserved device name"},
      {" nul.txt", kOk},
      {"nul x.txt", kOk},
      // The form of a short alias: up to 8 before the dot, a tilde and a
      // digit, at most a 3-byte extension.
      {"ZRK_PA~1", "8.3 short name alias"},
      {"ZRKLAU~1.EXE", "8.3 short name alias"},
      {"data/PROGRA~2/x.pak", "8.3 short name alias"},
      {"a~1", "8.3 short name alias"},
      {"ZR1A2B~1.TXT", "8.3 short name alias"},
      {"x~9.a", "8.3 short name alias"},
      {"~1", "8.3 short name alias"},
      {"ZRKLAUN~1", kOk},
      {"save~1.json", kOk},
      {"a~1.b.c", kOk},
      {"notes~x.txt", kOk},
      {"ab~", kOk},
      {"~", kOk},
      {"backup~", kOk},
      {"a.b~1", kOk},
      {".gitignore", kOk},
      {"Saved", "user data folder 'Saved' is never managed"},
      {"Saved/x.ini", "user data folder 'Saved' is never managed"},
      {"maps/saved", "user data folder 'Saved' is never managed"},
      {"a/SAVED/b", "user data folder 'Saved' is never managed"},
      {"Saved.ini", kOk},
      {"Saved2/x", kOk},
      {".zrk_patch/blobs/x", "launcher state folder"},
      {".ZRK_PATCH/x", "launcher state folder"},
      {".zrk_patch", "launcher state folder"},
      {"data/.zrk_patch", kOk},
      {"ZRKLauncher.exe", "the launcher is not managed as a game file"},
      {"zrklauncher.old.exe", "the launcher is not managed as a game file"},
      {"ZRKLAUNCHER.NEW.EXE", "the launcher is not managed as a game file"},
      {"tools/ZRKLauncher.exe", kOk},
      {"ZRKLauncher.exe.bak", kOk},
      {"d\xC3\xA9j\xC3\xA0 vu/\xE6\x97\xA5\xE6\x9C\xAC.pak", kOk},
      // The first failing rule decides: an invalid character comes before the
      // trailing-dot test, an earlier component before a later one.
      {"a?.", "invalid character"},
      {"con./x", "component ends with a space or dot"},
      {"Saved/../x", "user data folder 'Saved' is never managed"},
      {"x/../Saved", "'.' or '..' component"},
  };
  expect_cases(std::begin(cases), std::end(cases), L"ZRKLauncher.exe");
}

TEST(CheckManagedPath, OwnNameIsProtectedInTheInstallFolderOnly) {
  const Case cases[] = {
      {"MyLauncher.exe", "the launcher is not managed as a game file"},
      {"mylauncher.EXE", "the launcher is not managed as a game file"},
      {"bin/MyLauncher.exe", kOk},
      {"MyLauncher", kOk},
      {"ZRKLauncher.new.exe", "the launcher is not managed as a game file"},
  };
  expect_cases(std::begin(cases), std::end(cases), L"MyLauncher.exe");
}

TEST(CheckManagedPath, NonAsciiOwnNameComparesIgnoringCase) {
  const Case cases[] = {
      {"\xC3\x89l\xC3\xA8ve.exe", "the launcher is not managed as a game file"},  // Élève.exe
      {"\xC3\xA9l\xC3\xA8ve.exe", "the launcher is not managed as a game file"},  // élève.exe
      {"eleve.exe", kOk},
  };
  expect_cases(std::begin(cases), std::end(cases), L"\u00C9l\u00E8ve.exe");
}

TEST(CheckManagedPath, EmptyOwnNameProtectsTheFixedNamesOnly) {
  const Case cases[] = {
      {"ZRKLauncher.old.exe", "the launcher is not managed as a game file"},
      {"game.exe", kOk},
  };
  expect_cases(std::begin(cases), std::end(cases), L"");
}

}  // namespace
}  // namespace zrk
