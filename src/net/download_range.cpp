#include "net/download_range.h"

#include <algorithm>
#include <memory>

#include "net/content_range.h"
#include "net/transfer.h"

namespace zrk {
namespace {

// Only a resumed or bounded transfer asks for a range; a fresh one sends no
// extra header.
std::wstring range_header(std::uint64_t offset, std::uint64_t end, std::uint64_t total) {
  if (end < total) {
    return L"Range: bytes=" + std::to_wstring(offset) + L"-" + std::to_wstring(end - 1) + L"\r\n";
  }
  if (offset > 0) return L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
  return std::wstring();
}

// A 200 answer to an unranged request: a Content-Length, when given, must be
// the file's size.
DownloadResult check_whole_answer(const HttpRequest& request, std::uint64_t total,
                                  std::string& error) {
  std::string length;
  if (!request.header(L"Content-Length", length) || length.empty()) return DownloadResult::ok;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < length.size() && length[digits] >= '0' && length[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(length[digits] - '0');
    ++digits;
  }
  if (digits > 0 && value != total) {
    error = "the server reports a different file size (" + std::to_string(value) + " instead of " +
            std::to_string(total) + " bytes)";
    return DownloadResult::bad_answer;
  }
  return DownloadResult::ok;
}

// A 206 answer must be to a ranged request and name exactly the bytes asked.
DownloadResult check_partial_answer(const HttpRequest& request, bool ranged, std::uint64_t offset,
                                    std::uint64_t end, std::uint64_t total, std::string& error) {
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
  return DownloadResult::ok;
}

// Judges the status and headers against the request before any body byte.
DownloadResult check_answer(const HttpRequest& request, std::uint32_t status, bool ranged,
                            std::uint64_t offset, std::uint64_t end, std::uint64_t total,
                            std::string& error) {
  if (status == 416) {
    error = "the server rejected the resume position (HTTP 416)";
    return DownloadResult::range_rejected;
  }
  if (status == 200) {
    return ranged ? DownloadResult::range_ignored : check_whole_answer(request, total, error);
  }
  if (status == 206) return check_partial_answer(request, ranged, offset, end, total, error);
  error = "the server answered HTTP " + std::to_string(status);
  return DownloadResult::http_status;
}

// Streams exactly `remaining` body bytes into the sink; the body must end
// there.
DownloadResult stream_body(HttpRequest& request, std::uint64_t remaining, const DownloadSink& sink,
                           const std::atomic<bool>* cancel, std::string& error,
                           const DownloadBuffers& buffers, TokenBucket* limit) {
  std::unique_ptr<char[]> own;
  if (!buffers) own.reset(new char[kDownloadBufferSize]);
  for (;;) {
    std::size_t capacity = kDownloadBufferSize;
    char* into = own ? own.get() : buffers(capacity);
    // At the end one byte more is asked for, so that the end or extra data shows.
    capacity = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(capacity, remaining)));
    std::size_t got = 0;
    switch (read_body(request, into, capacity, cancel, limit, got, error)) {
      case BodyRead::cancelled:
        return DownloadResult::cancelled;
      case BodyRead::failed:
        return DownloadResult::transport;
      case BodyRead::end:
        if (remaining == 0) return DownloadResult::ok;
        error = "the connection closed before the download finished";
        return DownloadResult::transport;
      case BodyRead::data:
        break;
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

}  // namespace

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
  HttpRequest request;
  const DownloadResult opened =
      open_transfer(session, url, range_header(offset, end, total), cancel, request, status, error);
  if (opened != DownloadResult::ok) return opened;
  const bool ranged = offset > 0 || end < total;
  const DownloadResult judged = check_answer(request, status, ranged, offset, end, total, error);
  if (judged != DownloadResult::ok) return judged;
  return stream_body(request, end - offset, sink, cancel, error, buffers, limit);
}

}  // namespace zrk
