#include "net/download_range.h"

#include <algorithm>
#include <memory>

#include "net/content_range.h"

namespace zrk {

DownloadResult download_range(const HttpSession& session, const std::wstring& url,
                              std::uint64_t offset, std::uint64_t total, const DownloadSink& sink,
                              const std::atomic<bool>* cancel, std::uint32_t& status,
                              std::string& error, const DownloadBuffers& buffers,
                              TokenBucket* limit) {
  return download_span(session, url, offset, total, total, sink, cancel, status, error, buffers,
                       limit);
}

DownloadResult download_span(const HttpSession& session, const std::wstring& url,
                             std::uint64_t offset, std::uint64_t end, std::uint64_t total,
                             const DownloadSink& sink, const std::atomic<bool>* cancel,
                             std::uint32_t& status, std::string& error,
                             const DownloadBuffers& buffers, TokenBucket* limit) {
  status = 0;
  ParsedUrl parsed;
  if (!parse_url(url, parsed, error)) return DownloadResult::bad_answer;

  // Only a resumed or bounded transfer asks for a range; a fresh one sends no
  // extra header.
  const bool ranged = offset > 0 || end < total;
  std::wstring headers;
  if (end < total) {
    headers =
        L"Range: bytes=" + std::to_wstring(offset) + L"-" + std::to_wstring(end - 1) + L"\r\n";
  } else if (offset > 0) {
    headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
  }
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  HttpRequest request;
  request.watch_cancel(cancel);
  if (!send_get(session, parsed, headers, request, status, error)) {
    if (cancelled()) {
      error = "cancelled";
      return DownloadResult::cancelled;
    }
    return http_error_is_final(request.last_error()) ? DownloadResult::refused
                                                     : DownloadResult::transport;
  }

  if (status == 416) {
    error = "the server rejected the resume position (HTTP 416)";
    return DownloadResult::range_rejected;
  }
  if (status == 200) {
    if (ranged) return DownloadResult::range_ignored;
    std::string length;
    if (request.header(L"Content-Length", length) && !length.empty()) {
      std::uint64_t value = 0;
      std::size_t digits = 0;
      while (digits < length.size() && length[digits] >= '0' && length[digits] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(length[digits] - '0');
        ++digits;
      }
      if (digits > 0 && value != total) {
        error = "the server reports a different file size (" + std::to_string(value) +
                " instead of " + std::to_string(total) + " bytes)";
        return DownloadResult::bad_answer;
      }
    }
  } else if (status == 206) {
    if (!ranged) {
      error = "unexpected partial response";
      return DownloadResult::bad_answer;
    }
    std::string range;
    if (!request.header(L"Content-Range", range)) {
      error = "partial response without Content-Range";
      return DownloadResult::bad_answer;
    }
    if (!content_range_covers(range, offset, end, total)) {
      error = "the server returned an unexpected byte range";
      return DownloadResult::bad_answer;
    }
  } else {
    error = "the server answered HTTP " + std::to_string(status);
    return DownloadResult::http_status;
  }

  std::uint64_t remaining = end - offset;
  std::unique_ptr<char[]> own;
  if (!buffers) own.reset(new char[kDownloadBufferSize]);
  for (;;) {
    if (cancelled()) {
      error = "cancelled";
      return DownloadResult::cancelled;
    }
    std::size_t capacity = kDownloadBufferSize;
    char* into = own ? own.get() : buffers(capacity);
    // At the end one byte more is asked for, so that the end or extra data shows.
    capacity = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(capacity, remaining)));
    if (limit != nullptr) {
      const std::uint64_t allowed = limit->take(capacity);
      if (allowed == 0) {  // the wait for the bucket was stopped
        error = "cancelled";
        return DownloadResult::cancelled;
      }
      capacity = static_cast<std::size_t>(allowed);
    }
    std::size_t got = 0;
    std::uint32_t code = 0;
    const bool read_ok = request.read(into, capacity, got, code);
    if (limit != nullptr && got < capacity) limit->give_back(capacity - got);
    if (!read_ok) {
      if (cancelled()) {
        error = "cancelled";
        return DownloadResult::cancelled;
      }
      error = http_error_text("download", code);
      return DownloadResult::transport;
    }
    if (got == 0) {
      if (remaining == 0) return DownloadResult::ok;
      error = "the connection closed before the download finished";
      return DownloadResult::transport;
    }
    if (got > remaining) {
      error = "the server sent more data than expected";
      return DownloadResult::bad_answer;
    }
    if (!sink(into, got)) {
      error = "could not write the downloaded data";
      return DownloadResult::sink_failed;
    }
    remaining -= got;
  }
}

}  // namespace zrk
