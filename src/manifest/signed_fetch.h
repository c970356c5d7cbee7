// Fetching the channel's signed manifest: manifest.json and manifest.sig from
// the channel folder, verified against the built-in keys, with up to three
// passes and growing pauses between them.
//
// Runs on the run's worker thread; blocking network I/O; writes log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/http_session.h"

namespace zrk {

// What one fetch needs from the run.
struct SignedFetchContext {
  std::string channel;                       // UTF-8; "live" is at the base URL itself
  std::wstring base_url;                     // ends in "/"
  const HttpSession* session = nullptr;      // open
  // Waits the given milliseconds; false as soon as the run's stop condition
  // holds (Updater::wait_cancellable).
  std::function<bool(std::uint32_t)> wait;
};

// Outcomes of fetch_signed_manifest.
enum SignedFetchOutcome : std::int32_t {
  kManifestVerified = 0,        // `manifest` and `signature` hold the verified bytes
  kManifestUnreachable = 1,     // no signature check failed; `error` describes the last failure
  kManifestNotPublished = 2,    // manifest.json answered 404; `error` is "HTTP 404"
  kManifestSignatureFailed = 3, // at least one check failed; `error` describes the last failure
};

// Size limits of the two files.
inline constexpr std::uint64_t kManifestSizeLimit = 67108864;
inline constexpr std::uint64_t kSignatureSizeLimit = 4096;

// The folder URL of `channel` below `base_url`: base_url itself for "live",
// base_url + channel + "/" otherwise.
std::wstring channel_folder_url(const std::wstring& base_url, const std::string& channel);

// Fetches and verifies. On outcomes other than 0 `manifest` and `signature`
// must not be used. Cancellation is noticed during the pauses only.
std::int32_t fetch_signed_manifest(const SignedFetchContext& context, std::string& manifest,
                                   std::string& signature, std::string& error);

}  // namespace zrk
