#include "progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace zrk::publish {
namespace {

std::string mib(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

ProgressLine::ProgressLine(std::string what, const char* unit, std::size_t count,
                           std::uint64_t total)
    : what_(std::move(what)),
      unit_(unit),
      count_(count),
      total_(total),
      show_(total > (16u << 20)),
      tty_(::isatty(STDERR_FILENO) != 0),
      last_(std::chrono::steady_clock::now()) {}

void ProgressLine::add(std::uint64_t bytes) {
  done_ += bytes;
  const auto interval = tty_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ >= interval) {
    last_ = now;
    draw(false);
  }
}

void ProgressLine::finish() { draw(true); }

void ProgressLine::break_line() {
  if (show_ && tty_) std::fputc('\n', stderr);
}

void ProgressLine::draw(bool final_line) {
  if (!show_) return;
  std::fprintf(stderr, "%s%s %zu/%zu %s, %s of %s%s", tty_ ? "\r" : "", what_.c_str(), index_,
               count_, unit_, mib(done_).c_str(), mib(total_).c_str(),
               (final_line || !tty_) ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace zrk::publish
