#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "test_links.h"

namespace zrk {
namespace {

using test::make_content;

class BlobTest : public test::DownloadEngineTest {
 protected:
  bool download(const std::string& digest, std::uint64_t size, std::string& error) {
    return engine().download_blob(digest, size, error);
  }
};

TEST_F(BlobTest, StagedAndPartialStartingPoints) {
  const std::string content = make_content(300000, 7);
  const std::string wrong = make_content(300000, 8);
  struct Case {
    const char* name;
    bool blob_staged;
    std::string blob;  // content in blobs when staged
    bool part_present;
    std::string part;
    std::vector<std::string> expected_ranges;
    const char* log_line;  // expected in the log, with the digest after the first word(s)
    std::uint64_t reused;  // of the progress, the bytes that were already there
  };
  const Case cases[] = {
      {"staged and right: no request", true, content, false, "", {}, "already staged", 300000},
      {"staged with wrong content: downloaded again",
       true,
       wrong,
       false,
       "",
       {""},
       "downloaded + verified",
       0},
      {"part too long: restarted from 0",
       false,
       "",
       true,
       content + "xyz",
       {""},
       "downloaded + verified",
       0},
      {"part complete and right: moved without a request",
       false,
       "",
       true,
       content,
       {},
       "downloaded + verified",
       300000},
      {"part complete but wrong: integrity failure, then from 0",
       false,
       "",
       true,
       wrong,
       {""},
       "INTEGRITY FAILURE",
       0},
      {"valid prefix: resumed",
       false,
       "",
       true,
       content.substr(0, 123456),
       {"bytes=123456-"},
       "resuming",
       123456},
      {"damaged prefix: resumed, then failed, then from 0",
       false,
       "",
       true,
       wrong.substr(0, 1000),
       {"bytes=1000-", ""},
       "INTEGRITY FAILURE",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    const std::string digest = server->put_blob(content);
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(blob(digest)), ec);
    std::filesystem::remove(std::filesystem::path(part(digest)), ec);
    if (c.blob_staged) test::write_bytes(blob(digest), c.blob);
    if (c.part_present) test::write_bytes(part(digest), c.part);
    ui.done = 0;
    ui.reused = 0;

    std::string error;
    ASSERT_TRUE(download(digest, content.size(), error)) << error;
    EXPECT_EQ(test::read_bytes(blob(digest)), content);
    EXPECT_FALSE(test::exists(part(digest)));
    EXPECT_EQ(ranges(digest), c.expected_ranges);
    EXPECT_EQ(ui.done.load(), content.size());
    EXPECT_EQ(ui.reused.load(), c.reused);
    EXPECT_TRUE(logged(std::string(c.log_line))) << log_text();
  }
}

// A staged blob with the right content that is a second name of a file
// elsewhere (or a link to one) is discarded and fetched again: the file
// elsewhere keeps its content and the staged blob is a file of its own.
TEST_F(BlobTest, AStagedBlobThatIsALinkIsFetchedAgain) {
  const std::string content = make_content(50000, 11);
  const std::string digest = server->put_blob(content);
  const std::wstring outside = join_path(layout().install_dir, L"outside.bin");
  for (const bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    server->reset();
    ASSERT_EQ(server->put_blob(content), digest);
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(blob(digest)), ec);
    test::write_bytes(outside, content);
    if (symbolic) {
      if (!test::make_file_link(outside, blob(digest))) continue;  // none here (Wine)
    } else {
      std::filesystem::create_hard_link(std::filesystem::path(outside),
                                        std::filesystem::path(blob(digest)), ec);
      ASSERT_FALSE(ec) << ec.message();
    }

    std::string error;
    ASSERT_TRUE(download(digest, content.size(), error)) << error;
    EXPECT_EQ(ranges(digest), std::vector<std::string>{""});
    EXPECT_FALSE(test::is_link(blob(digest)));
    EXPECT_EQ(std::filesystem::hard_link_count(std::filesystem::path(blob(digest))), 1u);
    EXPECT_EQ(std::filesystem::hard_link_count(std::filesystem::path(outside)), 1u);
    EXPECT_EQ(test::read_bytes(blob(digest)), content);
    EXPECT_EQ(test::read_bytes(outside), content);
  }
}

TEST_F(BlobTest, EmptyBlobIsNeverRequested) {
  const std::string digest = server->put_blob("");
  std::string error;
  ASSERT_TRUE(download(digest, 0, error)) << error;
  EXPECT_TRUE(test::exists(blob(digest)));
  EXPECT_EQ(test::read_bytes(blob(digest)), "");
  EXPECT_TRUE(ranges(digest).empty());
  EXPECT_TRUE(logged("downloaded + verified " + digest + " (0 bytes)"));
}

TEST_F(BlobTest, RefusedResumeRestartsAtOnceWithoutRange) {
  struct Case {
    const char* knob;
    const char* reason;
    unsigned seed;
  };
  for (const Case c : {Case{"\"ignore_range\":true", "range ignored", 3},
                       Case{"\"reject_range\":true", "HTTP 416", 4}}) {
    SCOPED_TRACE(c.reason);
    server->reset();
    const std::string content = make_content(200000, c.seed);
    const std::string digest = server->put_blob(content);
    test::write_bytes(part(digest), content.substr(0, 5000));
    rule(digest, std::string(c.knob) + ",\"count\":1");
    ui.done = 0;
    const std::uint64_t slept_before = clock.slept();

    std::string error;
    ASSERT_TRUE(download(digest, content.size(), error)) << error;
    EXPECT_EQ(clock.slept(), slept_before);  // restarted at once, no retry wait
    EXPECT_EQ(ranges(digest), (std::vector<std::string>{"bytes=5000-", ""}));
    EXPECT_TRUE(logged("server did not accept resuming " + digest + " (" + c.reason +
                       "): restarting it from 0"));
    EXPECT_EQ(test::read_bytes(blob(digest)), content);
    EXPECT_EQ(ui.done.load(), content.size());
  }
}

TEST_F(BlobTest, MissingOnServerFailsAtOnce) {
  struct Case {
    int status;
  };
  for (const Case c : {Case{404}, Case{403}, Case{410}}) {
    SCOPED_TRACE(c.status);
    server->reset();
    const std::string digest = sha256_hex(make_content(10, static_cast<unsigned>(c.status)));
    if (c.status != 404) rule(digest, "\"status\":" + std::to_string(c.status));
    std::string error;
    EXPECT_FALSE(download(digest, 10, error));
    EXPECT_EQ(error, "a required file is missing on the update server (HTTP " +
                         std::to_string(c.status) + ")");
    EXPECT_EQ(ranges(digest).size(), 1u);
    EXPECT_FALSE(test::exists(blob(digest)));
  }
}

// Every attempt is cut after 400000 bytes, so a 1,000,000-byte blob takes
// three attempts with two one-second waits, slept in 100 ms polls.
TEST_F(BlobTest, CutConnectionResumesEachTimeWithOneSecondWaits) {
  const std::string content = make_content(1000000, 5);
  const std::string digest = server->put_blob(content);
  rule(digest, "\"cut_after\":400000");

  std::string error;
  ASSERT_TRUE(download(digest, content.size(), error)) << error;
  EXPECT_EQ(clock.slept(), 2000u);
  EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>(20, 100));
  EXPECT_EQ(ranges(digest), (std::vector<std::string>{"", "bytes=400000-", "bytes=800000-"}));
  EXPECT_TRUE(logged("download of " + digest + " interrupted at 400000 bytes ("));
  EXPECT_TRUE(logged("interrupted at 800000 bytes ("));
  EXPECT_TRUE(logged("); retrying in 1000 ms"));
  EXPECT_FALSE(logged("retrying in 2000 ms"));
  EXPECT_TRUE(logged("resuming " + digest + " at 800000 of 1000000 bytes"));
  EXPECT_EQ(test::read_bytes(blob(digest)), content);
  EXPECT_EQ(ui.done.load(), content.size());
}

TEST_F(BlobTest, NoProgressEndsAfterNineAttemptsWithGrowingWaits) {
  const std::string content = make_content(5000, 9);
  const std::string digest = server->put_blob(content);
  rule(digest, "\"status\":503");
  std::string error;
  EXPECT_FALSE(download(digest, content.size(), error));
  EXPECT_EQ(error, "the server answered HTTP 503");
  EXPECT_EQ(ranges(digest).size(), 9u);
  // The engine waited what it logged: 2 + 4 + 8 + 16 + 4 x 32 seconds.
  EXPECT_EQ(clock.slept(), 158000u);
  const std::string text = log_text();
  std::vector<std::string> waits;
  for (std::size_t at = text.find("retrying in "); at != std::string::npos;
       at = text.find("retrying in ", at + 1)) {
    waits.push_back(text.substr(at + 12, text.find(" ms", at) - at - 12));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"2000", "4000", "8000", "16000", "32000", "32000",
                                             "32000", "32000"}));
}

TEST_F(BlobTest, ThirdProtocolErrorEndsTheDownload) {
  // Without a Range header there is nothing to give up: the third bad answer ends it.
  const std::string content = make_content(5000, 10);
  const std::string digest = server->put_blob(content);
  rule(digest, "\"content_length\":4000");
  std::string error;
  EXPECT_FALSE(download(digest, content.size(), error));
  EXPECT_EQ(error, "the server reports a different file size (4000 instead of 5000 bytes)");
  EXPECT_EQ(ranges(digest), (std::vector<std::string>{"", "", ""}));
}

TEST_F(BlobTest, ThirdBadRangeAnswerRestartsOnceWithoutRange) {
  // A mirror whose every 206 names another span still serves the whole file.
  const std::string content = make_content(5000, 10);
  const std::string digest = server->put_blob(content);
  test::write_bytes(part(digest), content.substr(0, 1000));
  rule(digest, "\"content_range\":\"bytes 0-4999/5000\"");
  std::string error;
  ASSERT_TRUE(download(digest, content.size(), error)) << error;
  EXPECT_EQ(ranges(digest),
            (std::vector<std::string>{"bytes=1000-", "bytes=1000-", "bytes=1000-", ""}));
  EXPECT_TRUE(logged("the server's range answers for " + digest +
                     " do not fit (the server returned an unexpected byte range): restarting it "
                     "from 0"));
  EXPECT_EQ(test::read_bytes(blob(digest)), content);
  EXPECT_EQ(ui.done.load(), content.size());
}

TEST_F(BlobTest, WrongContentTwiceFailsTheIntegrityCheck) {
  const std::string content = make_content(100000, 11);
  const std::string digest = server->put_blob(content);
  rule(digest, "\"corrupt\":true");
  std::string error;
  EXPECT_FALSE(download(digest, content.size(), error));
  EXPECT_EQ(error, "a downloaded file failed the integrity check (" + digest.substr(0, 16) +
                       "...). The file on the server is damaged or was modified");
  EXPECT_EQ(ranges(digest), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(test::exists(part(digest)));
  EXPECT_FALSE(test::exists(blob(digest)));
  EXPECT_EQ(ui.done.load(), 0u);
}

TEST_F(BlobTest, CancelDuringARetryWaitEndsWithinAboutATenthOfASecond) {
  const std::string digest = server->put_blob(make_content(5000, 12));
  rule(digest, "\"status\":500");
  // The first wait is two seconds; the user cancels half a second into it,
  // while the engine sleeps its sixth poll.
  clock.on_sleep = [&](std::uint32_t) {
    if (clock.slept() == 500) ui.cancel = true;
  };
  std::string error;
  EXPECT_FALSE(download(digest, 5000, error));
  EXPECT_EQ(error, "cancelled");
  // The poll under way ends, then the wait sees the cancel: 600 ms of 2000.
  EXPECT_EQ(clock.slept(), 600u);
  EXPECT_EQ(ranges(digest).size(), 1u);
}

// A server that ignores Range and cuts every transfer at the same point: each
// restart from 0 gets exactly as far as before, which is no progress, and
// the restarts have their own bound; the download ends instead of looping.
TEST_F(BlobTest, RangeIgnoredAndEveryTransferCutEnds) {
  const std::string content = make_content(10000, 13);
  const std::string digest = server->put_blob(content);
  rule(digest, "\"ignore_range\":true,\"cut_after\":3000");
  std::string error;
  EXPECT_FALSE(download(digest, content.size(), error));
  EXPECT_EQ(error, "the server does not allow resuming downloads");
  const std::vector<std::string> sent = ranges(digest);
  EXPECT_LE(sent.size(), 12u);
  // Every request after a refused resume starts again from 0.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    if (sent[i - 1] == "bytes=3000-") {
      EXPECT_EQ(sent[i], "") << i;
    }
  }
  EXPECT_FALSE(test::exists(blob(digest)));
}

// Restarts from 0 are bounded even while each one gets further than the last
// (a server whose cut point moves on): six refused resumes end the blob.
TEST_F(BlobTest, RestartsFromZeroAreBoundedOnTheirOwn) {
  const std::string content = make_content(100000, 14);
  const std::string digest = server->put_blob(content);
  for (int i = 1; i <= 20; ++i) {
    rule(digest,
         "\"ignore_range\":true,\"cut_after\":" + std::to_string(i * 4000) + ",\"count\":2");
  }
  std::string error;
  EXPECT_FALSE(download(digest, content.size(), error));
  EXPECT_EQ(error, "the server does not allow resuming downloads");
  const std::string text = log_text();
  std::size_t restarts = 0;
  for (std::size_t at = text.find("restarting it from 0"); at != std::string::npos;
       at = text.find("restarting it from 0", at + 1)) {
    ++restarts;
  }
  EXPECT_EQ(restarts, 6u);
}

// Answers that can only end one way fail the blob at once with their text:
// no retry wait, one attempt.
TEST_F(BlobTest, RefusalsThatCannotChangeFailAtOnce) {
  struct Case {
    const char* name;
    std::string knobs;
  };
  std::vector<Case> cases = {
      {"not HTTP", "\"garbage\":\"HTTP/9 what\\r\\n\\r\\n\""},
      {"a redirect loop", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    const std::string digest = server->put_blob(make_content(5000, 15));
    if (c.knobs.empty()) {
      c.knobs = "\"status\":302,\"headers\":{\"Location\":\"/files/" + digest + "\"}";
    }
    rule(digest, c.knobs);
    std::string error;
    EXPECT_FALSE(download(digest, 5000, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(logged("retrying in")) << error;
    EXPECT_FALSE(test::exists(blob(digest)));
  }
}

TEST_F(BlobTest, StagedBytesReadsAttributesOnly) {
  const std::string content = make_content(1000, 13);
  const std::string digest = sha256_hex(content);
  EXPECT_EQ(engine().staged_bytes(digest, 1000), 0u);
  test::write_bytes(part(digest), content.substr(0, 400));
  EXPECT_EQ(engine().staged_bytes(digest, 1000), 400u);
  test::write_bytes(part(digest), content + "x");
  EXPECT_EQ(engine().staged_bytes(digest, 1000), 0u);
  test::write_bytes(blob(digest), "wrong but the right size" + std::string(976, '.'));
  EXPECT_EQ(engine().staged_bytes(digest, 1000), 1000u);
  test::write_bytes(blob(digest), "short");
  EXPECT_EQ(engine().staged_bytes(digest, 1000), 0u);
  EXPECT_TRUE(test::exists(part(digest)));
}

}  // namespace
}  // namespace zrk
