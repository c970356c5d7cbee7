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

// A flush that fails counts as a write that fails: the install trusts a
// staged blob without reading it again, so one that may not be on the disk
// is never renamed into place.
TEST_F(BlobWriteFailureTest, WriteAndFlushErrorsEndWithoutRetry) {
  struct Case {
    const char* name;
    fault::Op op;
    int errno_value;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"disk full", fault::Op::write, ENOSPC, "the disk is full"},
      {"quota exhausted", fault::Op::write, EDQUOT, "the disk is full"},
      {"other write error", fault::Op::write, EIO, "cannot write a downloaded file: "},
      {"flush, disk full", fault::Op::flush, ENOSPC, "the disk is full"},
      {"flush, other error", fault::Op::flush, EIO, "cannot write a downloaded file: "},
  };
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    // Content of its own: what an earlier case left staged is not reused.
    const std::string content = make_content(3u << 20, ++seed);
    const std::string digest = server->put_blob(content);
    fault::clear();
    fault::inject(c.op, c.errno_value, -1, ".part");
    std::string error;
    EXPECT_FALSE(engine().download_blob(digest, content.size(), error));
    EXPECT_EQ(error.rfind(c.expected_prefix, 0), 0u) << error;
    if (c.expected_prefix == "the disk is full") {
      EXPECT_EQ(error, c.expected_prefix);
    }
    EXPECT_GE(fault::delivered(c.op), 1);
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_FALSE(test::exists(blob(digest)));
    fault::clear();
  }
}

}  // namespace
}  // namespace zrk
