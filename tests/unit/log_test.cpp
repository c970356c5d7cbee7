#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"

namespace zrk {
namespace {

TEST(LogFormat, LineLayout) {
  LogTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 14;
  t.minute = 7;
  t.second = 9;
  t.millisecond = 42;
  struct Case {
    unsigned long thread_id;
    std::string message;
    std::string expected;
  } cases[] = {
      {7124, "abc", "2024-03-05 14:07:09.042 [ 7124] abc\r\n"},
      {12345, "x", "2024-03-05 14:07:09.042 [12345] x\r\n"},
      {123456, "", "2024-03-05 14:07:09.042 [123456] \r\n"},
      {7, "a%sb", "2024-03-05 14:07:09.042 [    7] a%sb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread_id);
    EXPECT_EQ(format_log_line(t, c.thread_id, c.message), c.expected);
  }
  EXPECT_EQ(format_log_line(t, 7124, "abc").size(), 37u);
}

TEST(LogFormat, LongMessageIsCutAt4095Bytes) {
  LogTime t;
  t.year = 2024;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  t.millisecond = 999;
  const std::string message(5000, 'm');
  const std::string line = format_log_line(t, 4321, message);
  const std::string prefix = "2024-12-31 23:59:59.999 [ 4321] ";
  ASSERT_EQ(line.size(), prefix.size() + 4095 + 2);
  EXPECT_EQ(line.substr(0, prefix.size()), prefix);
  EXPECT_EQ(line.substr(prefix.size(), 4095), std::string(4095, 'm'));
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

TEST(LogFormat, PreviousLogName) {
  struct Case {
    const wchar_t* path;
    const wchar_t* previous;
  } cases[] = {
      {L"C:\\g\\.zrk_patch\\launcher.log", L"C:\\g\\.zrk_patch\\launcher.prev.log"},
      {L"/g/.zrk_patch/launcher.log", L"/g/.zrk_patch/launcher.prev.log"},
      {L"/g/log", L"/g/log.prev.log"},
      {L"/g.d/log", L"/g.prev.log"},  // the last dot, wherever it is
      {L"launcher.old.log", L"launcher.old.prev.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.path));
    EXPECT_EQ(previous_log_path(c.path), c.previous);
  }
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_close();
    path = dir.file(L"launcher.log");
    previous = dir.file(L"launcher.prev.log");
  }
  void TearDown() override { log_close(); }

  std::string read(const std::wstring& file) const {
    std::string out;
    EXPECT_TRUE(read_file(file, out, 1 << 24));
    return out;
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
        lines.push_back(text.substr(start));  // a line without its end: a fault
        break;
      }
      lines.push_back(text.substr(start, end + 2 - start));
      start = end + 2;
    }
    return lines;
  }

  test::ScratchDir dir;
  std::wstring path;
  std::wstring previous;
};

const std::regex kLine(
    R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3} \[( {4}\d| {3}\d{2}| {2}\d{3}| \d{4}|\d{5,})\] (.*)\r\n)");

TEST_F(LogFileTest, RunsRotateOneGeneration) {
  log_write("before open %d", 1);
  log_open(path);
  log_write("run %d line %s", 1, "a");
  log_close();
  EXPECT_FALSE(is_file(previous));
  std::vector<std::string> lines = lines_of(read(path));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, kLine)) << lines[0];
  EXPECT_EQ(match[5].str(), "run 1 line a");
  log_write("after close");

  log_open(path);
  log_write("run %d", 2);
  log_close();
  EXPECT_NE(read(previous).find("run 1 line a"), std::string::npos);
  EXPECT_EQ(read(path).find("run 1"), std::string::npos);
  EXPECT_NE(read(path).find("run 2"), std::string::npos);

  log_open(path);
  log_write("run %d", 3);
  log_close();
  EXPECT_EQ(read(previous).find("run 1"), std::string::npos);
  EXPECT_NE(read(previous).find("run 2"), std::string::npos);
  EXPECT_NE(read(path).find("run 3"), std::string::npos);
  EXPECT_EQ(read(path).find("after close"), std::string::npos);
}

TEST_F(LogFileTest, SecondOpenChangesNothing) {
  log_open(path);
  log_write("first");
  log_open(path);
  log_write("second");
  log_close();
  EXPECT_FALSE(is_file(previous));
  const std::vector<std::string> lines = lines_of(read(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first"), std::string::npos);
  EXPECT_NE(lines[1].find("second"), std::string::npos);
}

TEST_F(LogFileTest, OpenInAMissingFolderLeavesTheLogClosedUntilRetried) {
  const std::wstring folder = dir.file(L"later");
  const std::wstring later = join_path(folder, L"launcher.log");
  log_open(later);
  log_write("lost to the file");
  ASSERT_TRUE(create_directories(folder));
  log_open(later);
  log_write("kept");
  log_close();
  const std::string text = read(later);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);
}

TEST_F(LogFileTest, PrintfConversionsAndLongMessages) {
  log_open(path);
  log_write("%s|%d|%u|%lu|%llu|%lld", "\xC3\xA9", -5, 7u, 4000000000ul, 18446744073709551615ull,
            -9223372036854775807ll - 1);
  log_write("%s", std::string(5000, 'x').c_str());
  log_close();
  const std::vector<std::string> lines = lines_of(read(path));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, kLine));
  EXPECT_EQ(match[5].str(), "\xC3\xA9|-5|7|4000000000|18446744073709551615|-9223372036854775808");
  ASSERT_TRUE(std::regex_match(lines[1], match, kLine));
  EXPECT_EQ(match[5].str(), std::string(4095, 'x'));
}

TEST_F(LogFileTest, ConcurrentWritersNeverMixLines) {
  log_open(path);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string filler(200 + t * 50, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log_write("t%d i%d %s", t, i, filler.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  log_close();
  const std::vector<std::string> lines = lines_of(read(path));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  std::vector<std::string> thread_ids(kThreads);
  const std::regex body(R"(t(\d) i(\d+) ([a-z]+))");
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line.substr(0, 80);
    const std::string message = match[5].str();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(message, parts, body)) << message.substr(0, 80);
    const int t = std::stoi(parts[1].str());
    // Each thread's lines keep their order and their whole filler.
    EXPECT_EQ(std::stoi(parts[2].str()), next[t]++);
    EXPECT_EQ(parts[3].str(), std::string(200 + t * 50, static_cast<char>('a' + t)));
    // The bracket holds one id per writing thread.
    const std::string id = match[4].str();
    if (thread_ids[t].empty()) thread_ids[t] = id;
    EXPECT_EQ(id, thread_ids[t]);
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_NE(thread_ids[t], thread_ids[0]);
}

}  // namespace
}  // namespace zrk
