// Several spans of a blob in one request ("Range: bytes=a-b,c-d,..."), the
// 206 multipart/byteranges answer parsed as it arrives (net/multipart_ranges.h)
// and every part checked against what was asked. No files, no retries, no
// digests (the caller does those).
//
// Blocking network I/O on the calling thread; any number of threads over one
// session.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/byte_span.h"
#include "net/download_range.h"
#include "net/http_session.h"
#include "net/multipart_ranges.h"
#include "net/rate_limit.h"

namespace zrk {

// At most this many ranges in one request: with 20-digit offsets the header
// stays below 4 KiB, which servers and proxies accept.
inline constexpr std::size_t kMaxRangesPerRequest = 64;

// GETs the spans (2 to kMaxRangesPerRequest, ascending, not overlapping, each
// end <= total) of the total-byte file at `url` in one request and hands the
// asked bytes to `sink` as the parts arrive (in the server's order, each byte
// once). Results:
//   ok              every asked byte delivered, the body complete
//   range_ignored   200 (the whole file) or a 206 of one range: the server does
//                   not serve several ranges; nothing read
//   range_rejected  416
//   bad_answer      a 206 that is not multipart/byteranges, or a body that is
//                   damaged or does not fit the request (bytes delivered
//                   before it stay valid: each part was checked first), or
//                   the URL is refused
//   transport       also a body that ends before its close delimiter
//   others          as download_span (transport, http_status, cancelled,
//                   sink_failed: "could not write the downloaded data", refused)
// `error` is set on every result but ok. `cancel` and `limit` may be null.
[[nodiscard]] DownloadResult download_spans(const HttpSession& session, const std::wstring& url,
                                            const std::vector<ByteSpan>& spans, std::uint64_t total,
                                            const PartSink& sink, const std::atomic<bool>* cancel,
                                            std::uint32_t& status, std::string& error,
                                            TokenBucket* limit = nullptr);

}  // namespace zrk
