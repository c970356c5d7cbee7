#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "support/process.h"
#include "update/running_program.h"

namespace zrk {
namespace {

using test::TempDir;

// Waits in a copy of this test binary until it is terminated.
TEST(RunningProgramChild, Idle) {
  if (std::getenv("ZRK_TEST_IDLE") == nullptr) GTEST_SKIP() << "only run as a child";
  Sleep(60000);
  std::_Exit(0);
}

// Reports in the exit code whether it found a program in its own folder.
TEST(RunningProgramChild, SearchOwnFolder) {
  const char* folder = std::getenv("ZRK_TEST_OWN_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only run as a child";
  std::wstring image;
  std::_Exit(find_running_program(from_utf8(folder), image) ? 3 : 0);
}

class Child {
 public:
  Child(const std::wstring& exe, const wchar_t* filter) : exe_(exe) {
    std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
    std::filesystem::copy_file(std::filesystem::path(current_executable_path()),
                               std::filesystem::path(exe),
                               std::filesystem::copy_options::overwrite_existing);
    std::uint32_t error = 0;
    if (!start_process(exe, {std::wstring(L"--gtest_filter=") + filter}, parent_path(exe), pid_,
                       error)) {
      pid_ = 0;
    }
    process_ = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, pid_);
  }
  ~Child() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return process_ != nullptr; }
  // The exit code once it ends by itself, or -1 after 30 s.
  long wait() {
    if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
  }

 private:
  std::wstring exe_;
  std::uint32_t pid_ = 0;
  HANDLE process_ = nullptr;
};

TEST(RunningProgramTest, PrefixMembership) {
  SetEnvironmentVariableW(L"ZRK_TEST_IDLE", L"1");
  struct Case {
    const char* name;
    const wchar_t* exe;
    const wchar_t* search;
    bool found;
  };
  const Case cases[] = {
      {"in a sub-folder", L"Game\\bin\\game.exe", L"Game", true},
      {"folder given in other letter case", L"Game\\game.exe", L"gAME", true},
      {"sibling folder sharing the name's start", L"GameX\\game.exe", L"Game", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Child child(join_path(dir.path(), c.exe), L"RunningProgramChild.Idle");
    ASSERT_TRUE(child.running());
    std::wstring image;
    bool found = false;
    // The new process shows up once the loader has mapped it.
    for (int i = 0; i < 50 && !found; ++i) {
      found = find_running_program(join_path(dir.path(), c.search), image);
      if (!c.found && i > 5) break;
      if (!found) Sleep(100);
    }
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_TRUE(equal_ci(image, join_path(dir.path(), c.exe))) << to_utf8(image);
    }
  }
  SetEnvironmentVariableW(L"ZRK_TEST_IDLE", nullptr);
}

TEST(RunningProgramTest, OwnProcessNeverMatches) {
  TempDir dir;
  SetEnvironmentVariableW(L"ZRK_TEST_OWN_FOLDER", dir.path().c_str());
  Child child(join_path(dir.path(), L"zrk_unit_tests.exe"), L"RunningProgramChild.SearchOwnFolder");
  SetEnvironmentVariableW(L"ZRK_TEST_OWN_FOLDER", nullptr);
  ASSERT_TRUE(child.running());
  EXPECT_EQ(child.wait(), 0) << "the child found its own process";
}

}  // namespace
}  // namespace zrk
