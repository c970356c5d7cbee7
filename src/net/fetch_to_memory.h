// Fetching a small resource (the manifest, its signature) completely into
// memory, bypassing caches, with a size limit.
//
// Blocking network I/O on the calling thread; no state of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/http_session.h"

namespace zrk {

// The extra request headers of every fetch into memory (43 characters).
inline constexpr wchar_t kNoCacheHeaders[] = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";

// Size of the read buffer, allocated once per call.
inline constexpr std::size_t kFetchBufferSize = 262144;

// GETs `url` over the open `session` and returns:
//  200  `body` holds the whole body (possibly empty); `error` untouched;
//  other HTTP status (404, 500, ...): the body was not read; `body` empty;
//       `error` untouched;
//  0    no usable answer: `body` empty, `error` says why (the URL policy text,
//       a request step's text, "read: " + text, or
//       "response is larger than expected" when the body exceeds `limit`
//       bytes; a body of exactly `limit` bytes is accepted; "cancelled";
//       or the deadline text when the whole fetch took longer than the
//       session's small_fetch_deadline_ms).
// A partial body is never returned. `cancel` (may be null) is watched during
// the request and read before every read.
std::int32_t fetch_to_memory(const HttpSession& session, const std::wstring& url, std::string& body,
                             std::uint64_t limit, std::string& error,
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace zrk
