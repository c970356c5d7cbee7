#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine_fixture.h"

namespace zrk {
namespace {

using test::manifest_file;

class InstallModeTest : public test::EngineTest {};

TEST_F(InstallModeTest, ProgramsBecomeExecutableAndDataDoesNot) {
  struct Case {
    const char* name;
    std::string content;
    unsigned mode;
  };
  const Case cases[] = {
      {"ELF program",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(100, '\0'),
       0755},
      {"script", "#!/bin/sh\necho hi\n", 0755},
      {"data", "plain data", 0644},
      {"a lone hash sign", "#", 0644},
      {"ELF header cut short",
       "\x7f"
       "EL",
       0644},
      {"empty", "", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two users of one blob: the first gets a copy, the second the blob.
    Manifest m;
    m.files.push_back(manifest_file(std::string("a/") + c.name, c.content));
    m.files.push_back(manifest_file(std::string("b/") + c.name, c.content));
    const std::wstring staged = blob(m.files[0].sha256.str());
    test::write_bytes(staged, c.content);
    // A staged blob may carry any mode; the installed file's mode follows its content.
    chmod(to_utf8(staged).c_str(), c.mode == 0755 ? 0600 : 0777);
    std::string error;
    ASSERT_TRUE(engine().install_update(m, {0, 1}, error)) << error;
    for (const ManifestFile& f : m.files) {
      struct stat st {};
      ASSERT_EQ(stat(to_utf8(game(f.path)).c_str(), &st), 0) << f.path;
      EXPECT_EQ(st.st_mode & 0777, c.mode) << f.path;
    }
  }
}

}  // namespace
}  // namespace zrk
