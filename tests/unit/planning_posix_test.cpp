// How the download stage ends when writing a downloaded blob fails: a full
// disk (or an exhausted quota) part way through is exit 31 with its own text,
// any other write error is a failed download. The write failures come from
// the Linux file layer's fault seam, on the blob's ".part" file only, after
// its first write landed.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "app/run_stages.h"
#include "download_fixture.h"
#include "support/fault_injection.h"
#include "support/fs.h"
#include "support/text.h"
#include "update/stage_outcome.h"

namespace zrk {
namespace {

using test::make_content;

class DownloadStageWriteFailureTest : public test::DownloadEngineTest {
 protected:
  void TearDown() override {
    fault::clear();
    DownloadEngineTest::TearDown();
  }
};

TEST_F(DownloadStageWriteFailureTest, EndsWithTheCodeAndTextOfTheCause) {
  struct Case {
    const char* name;
    int errno_value;
    ExitCode code;
    std::string message_prefix;
    bool whole_message;  // the message is exactly message_prefix
  };
  const Case cases[] = {
      {"disk full", ENOSPC, kExitDiskSpace, "the disk is full", true},
      {"quota exhausted", EDQUOT, kExitDiskSpace, "the disk is full", true},
      {"other write error", EIO, kExitDownloadFailed, "cannot write a downloaded file: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    const std::size_t asked_before = ui.asks().size();
    // Each case is a run of its own: the abort raised by the last case's
    // failure does not carry over.
    new_run();
    // An update of an installed release: no first-install question, and a
    // disk with room for it, so the write failure is the only cause.
    state().set("installed.version", "1.0");
    AcceptedRelease release;
    release.manifest.version = "2.0";
    const std::string content = make_content(3u << 20, 7);
    server->put_blob(content);
    release.manifest.files.push_back(test::manifest_file("data/big.pak", content));
    release.manifest.exe = "data/big.pak";

    fault::clear();
    // The first write lands (at most 1 MiB of the 3 MiB), then the disk "fills".
    fault::inject(fault::Op::write, c.errno_value, -1, ".part", 1);
    PlannedWork work;
    const std::optional<ExitCode> code = plan_and_download(updater(), release, work);
    fault::clear();

    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code);
    const std::string& message = updater().result_message();
    EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
    if (c.whole_message) {
      EXPECT_EQ(message, c.message_prefix);
    }
    const std::vector<test::RecordedAsk> asks = ui.asks();
    ASSERT_EQ(asks.size(), asked_before + 1);
    EXPECT_EQ(asks.back().style(), std::pair(Buttons::ok, Icon::error));
    EXPECT_EQ(asks.back().text,
              L"The update could not be downloaded:\n" + from_utf8(message) +
                  L"\n\nThe installed files were not changed. Please try again later.");
    EXPECT_FALSE(test::exists(game("data/big.pak")));
    // What arrived before the failure stays staged for the next run to resume.
    const std::uint64_t staged =
        engine().staged_bytes(release.manifest.files[0].sha256.str(), content.size());
    EXPECT_GT(staged, 0u);
    EXPECT_LT(staged, content.size());
    std::uint32_t delete_error = 0;
    EXPECT_TRUE(delete_file(part(release.manifest.files[0].sha256.str()), delete_error));
  }
}

// The engine's own word for a full disk, whichever job hits it: the run
// reads the outcome, never the error text.
TEST_F(DownloadStageWriteFailureTest, DownloadAllNamesAFullDisk) {
  struct Case {
    const char* name;
    int errno_value;
    StageOutcome outcome;
  };
  const Case cases[] = {
      {"disk full", ENOSPC, StageOutcome::disk_full},
      {"quota exhausted", EDQUOT, StageOutcome::disk_full},
      {"other write error", EIO, StageOutcome::failed},
  };
  unsigned seed = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    new_run();
    const std::string small = make_content(5000, ++seed);
    const std::string big = make_content(3u << 20, ++seed);
    std::vector<BlobJob> jobs = {{server->put_blob(small), small.size()},
                                 {server->put_blob(big), big.size()}};
    const std::string big_digest = jobs[1].sha256;

    fault::clear();
    // Only the large blob's file fills the disk, after its first write.
    fault::inject(fault::Op::write, c.errno_value, -1, big_digest + ".part", 1);
    std::string error;
    const StageOutcome outcome = engine().download_all(jobs, error);
    EXPECT_GE(fault::delivered(fault::Op::write), 1);
    fault::clear();

    EXPECT_EQ(outcome.kind(), c.outcome.kind()) << error;
    EXPECT_EQ(error == "the disk is full", c.outcome == StageOutcome::disk_full) << error;
    EXPECT_FALSE(test::exists(blob(big_digest)));
    std::uint32_t delete_error = 0;
    static_cast<void>(delete_file(part(big_digest), delete_error));
  }
}

}  // namespace
}  // namespace zrk
