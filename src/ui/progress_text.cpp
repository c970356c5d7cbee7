#include "ui/progress_text.h"

#include "support/text.h"

namespace zrk {
namespace {

constexpr std::uint32_t kPhaseNone = 0;
constexpr std::uint32_t kPhaseChecking = 1;
constexpr std::uint32_t kPhaseDownloading = 2;
constexpr std::uint32_t kPhaseInstalling = 3;

// About six seconds of samples: long enough to smooth the bursts of three
// download threads, short enough to follow a change of line speed.
constexpr std::uint32_t kSpeedWindowMs = 6000;

constexpr wchar_t kSeparator[] = L"   -   ";

}  // namespace

int progress_position(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(done) * 10000.0 / static_cast<double>(total));
}

double sample_speed(const std::deque<SpeedSample>& samples) {
  if (samples.size() < 2) return 0.0;
  const SpeedSample& oldest = samples.front();
  const SpeedSample& newest = samples.back();
  // Unsigned difference: a wrap of the tick count between the two does no harm.
  const double dt = static_cast<std::uint32_t>(newest.tick - oldest.tick) / 1000.0;
  // Below half a second the amounts are too coarse to give a useful rate.
  if (dt <= 0.5 || newest.done < oldest.done) return 0.0;
  return static_cast<double>(newest.done - oldest.done) / dt;
}

std::wstring checking_line(std::uint64_t done, std::uint64_t total) {
  return L"Checked " + format_size(done) + L" of " + format_size(total);
}

std::wstring installing_line(std::uint64_t done, std::uint64_t total) {
  return L"File " + std::to_wstring(done) + L" of " + std::to_wstring(total);
}

std::vector<std::wstring> download_parts(std::uint64_t done, std::uint64_t total, double speed,
                                         std::uint64_t seeded) {
  std::vector<std::wstring> parts{format_size(done) + L" of " + format_size(total)};
  if (speed > 1.0) {
    parts.push_back(format_size(static_cast<std::uint64_t>(speed)) + L"/s");
    const double remaining = static_cast<double>(total - done) / speed;
    // An empty duration means more than 100 hours: no estimate worth showing.
    const std::wstring left = format_duration(remaining);
    if (!left.empty()) parts.push_back(left + L" left");
  }
  if (seeded > 0) parts.push_back(format_size(seeded) + L" reused");
  return parts;
}

std::wstring join_detail(const std::vector<std::wstring>& parts) {
  std::wstring line;
  for (const std::wstring& part : parts) {
    if (!line.empty()) line += kSeparator;
    line += part;
  }
  return line;
}

std::wstring download_line(std::uint64_t done, std::uint64_t total, double speed,
                           std::uint64_t seeded) {
  return join_detail(download_parts(done, total, speed, seeded));
}

ProgressView ProgressDisplay::update(std::uint32_t phase, std::uint64_t total, std::uint64_t done,
                                     std::uint32_t now, const std::wstring& worker_detail,
                                     std::uint64_t reused, std::uint64_t seeded) {
  // The worker's counters may race ahead of total for a moment; show complete.
  if (done > total) done = total;
  if (static_cast<std::int64_t>(phase) != last_phase_) {
    samples_.clear();
    last_phase_ = phase;
  }

  ProgressView view;
  if (phase == kPhaseNone) {
    view.marquee = true;
    view.detail = worker_detail;
    return view;
  }

  view.position = progress_position(done, total);
  switch (phase) {
    case kPhaseChecking:
      view.detail_parts = {checking_line(done, total)};
      break;
    case kPhaseDownloading: {
      // Bytes found already there arrive in jumps as each blob is reached;
      // only what came over the network makes the speed.
      samples_.push_back(SpeedSample{now, done - (reused < done ? reused : done)});
      // Keep at least two samples so a long gap between refreshes still
      // yields a speed over the gap.
      while (samples_.size() > 2 &&
             static_cast<std::uint32_t>(now - samples_.front().tick) > kSpeedWindowMs) {
        samples_.pop_front();
      }
      view.detail_parts = download_parts(done, total, sample_speed(samples_), seeded);
      view.reused_part = seeded > 0;
      break;
    }
    case kPhaseInstalling:
      view.detail_parts = {installing_line(done, total)};
      break;
    default:
      view.detail = worker_detail;
      return view;
  }
  view.detail = join_detail(view.detail_parts);
  return view;
}

}  // namespace zrk
