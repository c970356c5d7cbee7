// Fetching the channel's signed manifest: manifest.json and manifest.sig from
// the channel folder, verified against the built-in keys, with up to three
// passes and growing pauses between them.
//
// Runs on the run's worker thread; blocking network I/O; writes log lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "net/http_session.h"

namespace zrk {

// What one fetch needs from the run.
struct SignedFetchContext {
  std::string channel;                   // UTF-8; "live" is at the base URL itself
  std::wstring base_url;                 // ends in "/"
  const HttpSession* session = nullptr;  // open
  // Waits the given milliseconds; false as soon as the run's stop condition
  // holds (UpdateEngine::wait_cancellable).
  std::function<bool(std::uint32_t)> wait;
  // The user's cancel (may be null): ends a fetch that waits for the server.
  const std::atomic<bool>* cancel = nullptr;
};

// Outcomes of fetch_signed_manifest.
enum class [[nodiscard]] SignedFetchResult{
    verified,          // `manifest` and `signature` hold the verified bytes
    unreachable,       // no signature check failed; `error` describes the last failure
    not_published,     // manifest.json answered 404; `error` is "HTTP 404"
    signature_failed,  // at least one check failed; `error` describes the last failure
};

// The folder URL of `channel` below `base_url`: base_url itself for "live",
// base_url + channel + "/" otherwise.
std::wstring channel_folder_url(const std::wstring& base_url, const std::string& channel);

// Fetches and verifies. On outcomes other than verified `manifest` and
// `signature` must not be used. A cancel ends the pauses and the fetches
// themselves (outcome unreachable or signature_failed, as after a pause).
[[nodiscard]] SignedFetchResult fetch_signed_manifest(const SignedFetchContext& context,
                                                      std::string& manifest, std::string& signature,
                                                      std::string& error);

}  // namespace zrk
