// A progress line on stderr for the long hashing steps of the tool: redrawn
// in place on a terminal every 200 ms, a plain line every 5 s otherwise, and
// nothing at all for work under 16 MiB. Used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zrk::publish {

class ProgressLine {
 public:
  // "<what> <index>/<count> <unit>, <done> of <total>", e.g. "hashing 3/9 files, ...".
  ProgressLine(std::string what, const char* unit, std::size_t count, std::uint64_t total);
  void next_item() { ++index_; }
  // Counts `bytes` more and redraws when the interval has passed.
  void add(std::uint64_t bytes);
  // The last line, with its line end.
  void finish();
  // Ends a redrawn line early, so that an error message starts on its own line.
  void break_line();

 private:
  void draw(bool final_line);

  std::string what_;
  const char* unit_;
  std::size_t count_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::size_t index_ = 0;
  bool show_;
  bool tty_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace zrk::publish
