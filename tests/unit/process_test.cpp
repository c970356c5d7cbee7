#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace zrk {
namespace {

TEST(StartFolder, BareDriveGetsItsRootBack) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"D:", L"D:\\"},
      {L"c:", L"c:\\"},
      {L"D:\\", L"D:\\"},
      {L"D:\\Games\\ZRK", L"D:\\Games\\ZRK"},
      {L"\\\\srv\\share\\ZRK", L"\\\\srv\\share\\ZRK"},
      {L"/opt/zrk", L"/opt/zrk"},
      {L"/", L"/"},
      {L"1:", L"1:"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.folder));
    EXPECT_EQ(start_folder(c.folder), c.expected);
  }
}

}  // namespace
}  // namespace zrk
