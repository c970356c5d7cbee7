// The OS error codes the engine branches on, named once. The POSIX back-end
// maps errno values onto the same Windows codes (see error_code_from_errno),
// so these hold on both builds.
#pragma once

#include <cstdint>

namespace zrk {

constexpr std::uint32_t kErrorFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kErrorPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t kErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t kErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr std::uint32_t kErrorLockViolation = 33;     // ERROR_LOCK_VIOLATION
constexpr std::uint32_t kErrorHandleDiskFull = 39;    // ERROR_HANDLE_DISK_FULL
constexpr std::uint32_t kErrorInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr std::uint32_t kErrorDiskFull = 112;         // ERROR_DISK_FULL
constexpr std::uint32_t kErrorAlreadyExists = 183;    // ERROR_ALREADY_EXISTS

[[nodiscard]] inline bool is_disk_full(std::uint32_t code) {
  return code == kErrorDiskFull || code == kErrorHandleDiskFull;
}

// Nothing at the path: the file, or a folder on the way to it, is missing.
[[nodiscard]] inline bool is_not_found(std::uint32_t code) {
  return code == kErrorFileNotFound || code == kErrorPathNotFound;
}

}  // namespace zrk
