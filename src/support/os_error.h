// The OS error codes the engine branches on, named once. The POSIX back-end
// maps errno values onto the same Windows codes (see error_code_from_errno),
// so these hold on both builds.
#pragma once

#include <cstdint>

namespace zrk {

constexpr std::uint32_t kErrorHandleDiskFull = 39;  // ERROR_HANDLE_DISK_FULL
constexpr std::uint32_t kErrorDiskFull = 112;       // ERROR_DISK_FULL

[[nodiscard]] inline bool is_disk_full(std::uint32_t code) {
  return code == kErrorDiskFull || code == kErrorHandleDiskFull;
}

}  // namespace zrk
