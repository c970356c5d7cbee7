// The two steps every streamed download repeats: opening the GET with its
// headers, and one read of the body under the cancel flag and the rate limit.
// Shared by download_range.cpp and download_spans.cpp; blocking, the calling
// thread's request.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "net/download_range.h"
#include "net/http_session.h"
#include "net/rate_limit.h"

namespace zrk {

// True when `cancel` (may be null) is set.
inline bool cancel_set(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

// Sends the GET up to its response headers. ok (any status; `status` holds
// it), bad_answer (the URL is refused), cancelled, refused or transport, with
// `error` set on all but ok.
[[nodiscard]] DownloadResult open_transfer(const HttpSession& session, const std::wstring& url,
                                           const std::wstring& headers,
                                           const std::atomic<bool>* cancel, HttpRequest& request,
                                           std::uint32_t& status, std::string& error);

enum class BodyRead { data, end, cancelled, failed };

// Reads at most `capacity` (>= 1) bytes into `into` after asking `limit` (may
// be null) for them: data with `got` >= 1, end of the body, cancelled
// ("cancelled") or failed (the read's error text).
[[nodiscard]] BodyRead read_body(HttpRequest& request, char* into, std::size_t capacity,
                                 const std::atomic<bool>* cancel, TokenBucket* limit,
                                 std::size_t& got, std::string& error);

}  // namespace zrk
