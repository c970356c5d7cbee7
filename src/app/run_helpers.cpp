#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/run_stages.h"
#include "app/version.h"

namespace zrk {
namespace {

constexpr std::size_t kRecordBuffer = 512;

}  // namespace

std::uint64_t space_needed(std::uint64_t min_free_disk, std::uint64_t download_bytes,
                           std::uint64_t staged_bytes_total, std::uint64_t copy_bytes) {
  const std::uint64_t to_fetch =
      download_bytes > staged_bytes_total ? download_bytes - staged_bytes_total : 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (to_fetch > max - min_free_disk) return max;
  const std::uint64_t with_fetch = min_free_disk + to_fetch;
  return copy_bytes > max - with_fetch ? max : with_fetch + copy_bytes;
}

std::string format_result_record(ExitCode code, bool launched, const std::string& message) {
  char buffer[kRecordBuffer];
  const int n =
      std::snprintf(buffer, sizeof(buffer), "code=%d\nlaunched=%d\nlauncher=%s\nmessage=%s\n",
                    static_cast<int>(code), launched ? 1 : 0, kLauncherVersion, message.c_str());
  if (n < 0) return std::string();
  const std::size_t length = static_cast<std::size_t>(n) < sizeof(buffer)
                                 ? static_cast<std::size_t>(n)
                                 : sizeof(buffer) - 1;
  return std::string(buffer, length);
}

std::vector<std::wstring> handover_arguments(std::uint32_t pid, const LaunchOptions& options) {
  std::vector<std::wstring> args;
  args.emplace_back(L"--self-updated");
  args.emplace_back(L"--wait-pid=" + std::to_wstring(pid));
  for (const std::wstring& option : options.forwarded_options) args.push_back(option);
  if (!options.pass_through_args.empty()) {
    args.emplace_back(L"--");
    for (const std::wstring& arg : options.pass_through_args) args.push_back(arg);
  }
  return args;
}

std::int64_t parse_serial(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<std::int64_t>(value);
}

}  // namespace zrk
