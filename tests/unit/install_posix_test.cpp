#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine_fixture.h"
#include "scratch_dir.h"
#include "support/file_handle.h"
#include "update/install_mode.h"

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

// The mode change of an installed file goes through the blob's own
// descriptor, and only for a plain file of one link: never to a file
// elsewhere that a link or a second name leads to.
TEST(InstallMode, PrepareInstalledFileNeverChangesAFileElsewhere) {
  test::ScratchDir dir;
  const std::string outside = to_utf8(dir.file(L"outside"));
  ASSERT_TRUE(write_file_atomic(dir.file(L"outside"), "#!/bin/sh\n"));
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(outside.c_str(), to_utf8(dir.file(L"linked_blob")).c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), to_utf8(dir.file(L"second_name")).c_str()), 0);
  for (const wchar_t* name : {L"linked_blob", L"second_name"}) {
    SCOPED_TRACE(to_utf8(name));
    std::uint32_t code = 0;
    EXPECT_FALSE(prepare_installed_file(dir.file(name), code));
    EXPECT_EQ(code, kErrorNotPlainFile);
    struct stat st;
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  ASSERT_TRUE(write_file_atomic(dir.file(L"blob"), "#!/bin/sh\n"));
  ASSERT_EQ(::chmod(to_utf8(dir.file(L"blob")).c_str(), 0600), 0);
  std::uint32_t code = 99;
  EXPECT_TRUE(prepare_installed_file(dir.file(L"blob"), code));
  EXPECT_EQ(code, 0u);
  struct stat st;
  ASSERT_EQ(::stat(to_utf8(dir.file(L"blob")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace zrk
