#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "download_fixture.h"
#include "support/fault_injection.h"

namespace zrk {
namespace {

using test::make_content;

class BlobWriteFailureTest : public test::DownloadEngineTest {
 protected:
  void TearDown() override {
    fault::clear();
    DownloadEngineTest::TearDown();
  }
};

TEST_F(BlobWriteFailureTest, WriteErrorsEndWithoutRetry) {
  struct Case {
    const char* name;
    int errno_value;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"disk full", ENOSPC, "the disk is full"},
      {"quota exhausted", EDQUOT, "the disk is full"},
      {"other write error", EIO, "cannot write a downloaded file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    const std::string content = make_content(3u << 20, 1);
    const std::string digest = server->put_blob(content);
    fault::clear();
    fault::inject(fault::Op::write, c.errno_value, -1, ".part");
    std::string error;
    EXPECT_FALSE(engine().download_blob(digest, content.size(), error));
    EXPECT_EQ(error.rfind(c.expected_prefix, 0), 0u) << error;
    if (c.expected_prefix == "the disk is full") {
      EXPECT_EQ(error, c.expected_prefix);
    }
    EXPECT_GE(fault::delivered(fault::Op::write), 1);
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_FALSE(test::exists(blob(digest)));
    fault::clear();
  }
}

}  // namespace
}  // namespace zrk
