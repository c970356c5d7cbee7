// The progress display: turns what the worker leaves in the zrk::Ui object
// (phase, total, done, its detail text) into the bar and the detail line that
// the user sees. Portable and free of I/O; the Win32 window and the terminal UI
// both feed it once per refresh (about every 200 ms) and apply its result to
// their own controls, touching them only when something changed.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zrk {

// The bar's full scale: positions are hundredths of a percent.
inline constexpr int kProgressRange = 10000;

// One speed sample: the tick count (milliseconds, wraps after ~49.7 days) and
// the bytes transferred by then (done less the bytes that were already there).
struct SpeedSample {
  std::uint32_t tick = 0;
  std::uint64_t done = 0;
};

// What one refresh shows.
struct ProgressView {
  bool marquee = false;  // the bar animates (nothing can be measured: phase None)
  int position = 0;      // 0..kProgressRange; meaningful only when !marquee
  std::wstring detail;   // the detail line: a progress text, or the worker's own detail
  // A counted phase's detail line in its pieces (amounts, speed, time left),
  // which `detail` joins with "   -   "; a narrow display may join them more
  // tightly. Empty for the worker's own detail.
  std::vector<std::wstring> detail_parts;
  // The last of detail_parts is the reused bytes beside the fetch: the first
  // to leave a narrow display.
  bool reused_part = false;
};

// Position of the bar for done of total: the integer part of
// done * 10000 / total in double precision; 0 when total is 0. Callers pass done
// already clamped to total.
int progress_position(std::uint64_t done, std::uint64_t total);

// Download speed in bytes per second over the samples (oldest first): 0 with
// fewer than two samples, when they span 0.5 s or less, or when done went down.
double sample_speed(const std::deque<SpeedSample>& samples);

// The detail lines of the three counted phases. done is already clamped.
std::wstring checking_line(std::uint64_t done, std::uint64_t total);
std::wstring installing_line(std::uint64_t done, std::uint64_t total);
// The amounts, then (when speed > 1 byte/s) the speed, then (when the remaining
// time is at most 100 hours) the estimate, then (when seeded > 0) the bytes
// taken from installed files, which are not among the amounts: during a delta
// done and total count only what crosses the network.
std::wstring download_line(std::uint64_t done, std::uint64_t total, double speed,
                           std::uint64_t seeded = 0);
// The same line in its pieces: the amounts, then the speed ("4.0 MB/s") and
// the estimate ("about 6 min left") when shown, then "12.0 MB reused" when
// seeded > 0 (last, so a narrow display cuts it first).
std::vector<std::wstring> download_parts(std::uint64_t done, std::uint64_t total, double speed,
                                         std::uint64_t seeded = 0);
// The pieces joined with the separator "   -   ".
std::wstring join_detail(const std::vector<std::wstring>& parts);

// The refresh state kept between refreshes: the phase seen last and the speed
// samples of the current stretch of the download phase. One object per display,
// used from one thread (the UI thread); not copied between displays.
class ProgressDisplay {
 public:
  // One refresh. phase, total and done are the values just read from the Ui's
  // atomics (any mixture of two moments is fine: done is clamped to total here);
  // now is the current tick count; worker_detail is the worker's detail text,
  // shown for phase None and for unknown phases; reused is the Ui's count of
  // bytes of done that were already there, which count for the bar and the
  // amounts but not for the speed and the time left; seeded is the Ui's count
  // of bytes taken from installed files, outside total and done, shown beside
  // them while downloading. A change of phase empties the speed samples.
  ProgressView update(std::uint32_t phase, std::uint64_t total, std::uint64_t done,
                      std::uint32_t now, const std::wstring& worker_detail,
                      std::uint64_t reused = 0, std::uint64_t seeded = 0);

  // The samples currently held (oldest first), for inspection.
  const std::deque<SpeedSample>& samples() const { return samples_; }

 private:
  std::int64_t last_phase_ = -1;  // a value no phase has, so the first refresh starts afresh
  std::deque<SpeedSample> samples_;
};

}  // namespace zrk
