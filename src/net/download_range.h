// One resumable transfer of a blob of known size: a single GET from `offset`
// to the end, every byte handed to a sink, the answer checked strictly against
// the request. No files, no retries, no digests (the caller does those).
//
// Blocking network I/O on the calling thread. Several transfers may run at
// once on different threads over the same session; nothing else is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "net/http_session.h"
#include "net/rate_limit.h"

namespace zrk {

// Receives the body in order: (bytes, count). True when stored; false stops
// the transfer with DownloadResult::sink_failed.
using DownloadSink = std::function<bool(const char* data, std::uint64_t count)>;

// Where the next body read goes: a buffer and its capacity (at least 1 byte)
// that stay the caller's. A sink that keeps the bytes beyond its call (a hash
// on another thread) hands out room of its own this way and is spared a copy.
using DownloadBuffers = std::function<char*(std::size_t& capacity)>;

// Results of download_range.
enum class [[nodiscard]] DownloadResult{
    ok,              // total - offset bytes received and accepted; error untouched
    transport,       // request or read failed, or the connection ended early
    http_status,     // "the server answered HTTP " + status
    range_ignored,   // 200 to a request with an offset; nothing read; error untouched
    range_rejected,  // "the server rejected the resume position (HTTP 416)"
    cancelled,       // "cancelled"
    sink_failed,     // "could not write the downloaded data"
    bad_answer,      // URL refused, or the answer does not fit the request
    refused,         // the request failed in a way asking again cannot mend
                     // (http_error_is_final: not HTTP, a refused redirect)
};

// Size of the read buffer, allocated once per transfer unless the caller
// hands out the buffers.
inline constexpr std::size_t kDownloadBufferSize = 1048576;

// GETs `url` from byte `offset` (a "Range: bytes=<offset>-" header only when
// offset > 0) and streams total - offset bytes into `sink`. The caller
// guarantees offset < total. `cancel` (may be null) is read before every body
// read and also ends a request or read that waits for the server. `buffers`
// (may be empty) gives the buffer of every read; the sink is then called with
// a pointer into it. `limit` (may be null: no limit) is asked before every
// read how much it may take. `status` is the HTTP status, 0 when no response
// arrived. `error` is set on every result but ok and range_ignored.
[[nodiscard]] DownloadResult download_range(const HttpSession& session, const std::wstring& url,
                                            std::uint64_t offset, std::uint64_t total,
                                            const DownloadSink& sink,
                                            const std::atomic<bool>* cancel, std::uint32_t& status,
                                            std::string& error, const DownloadBuffers& buffers = {},
                                            TokenBucket* limit = nullptr);

// The same for bytes offset to end - 1 of a total-byte file (offset < end <=
// total): a "Range: bytes=<offset>-<end - 1>" header whenever that is not
// the whole file, a 206 answer checked to cover exactly that span, and
// range_ignored for a 200 answer to a ranged request.
[[nodiscard]] DownloadResult download_span(const HttpSession& session, const std::wstring& url,
                                           std::uint64_t offset, std::uint64_t end,
                                           std::uint64_t total, const DownloadSink& sink,
                                           const std::atomic<bool>* cancel, std::uint32_t& status,
                                           std::string& error, const DownloadBuffers& buffers = {},
                                           TokenBucket* limit = nullptr);

}  // namespace zrk
