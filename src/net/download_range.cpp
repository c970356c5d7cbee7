#include "net/download_range.h"

#include <memory>

#include "net/content_range.h"

namespace zrk {

std::int32_t download_range(const HttpSession& session, const std::wstring& url,
                            std::uint64_t offset, std::uint64_t total, const DownloadSink& sink,
                            const std::atomic<bool>* cancel, std::uint32_t& status,
                            std::string& error, const DownloadBuffers& buffers) {
  status = 0;
  ParsedUrl parsed;
  if (!parse_url(url, parsed, error)) return kDownloadBadAnswer;

  // Only a resumed transfer asks for a range; a fresh one sends no extra header.
  std::wstring headers;
  if (offset > 0) headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
  HttpRequest request;
  if (!send_get(session, parsed, headers, request, status, error)) return kDownloadTransport;

  if (status == 416) {
    error = "the server rejected the resume position (HTTP 416)";
    return kDownloadRangeRejected;
  }
  if (status == 200) {
    if (offset > 0) return kDownloadRangeIgnored;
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
        return kDownloadBadAnswer;
      }
    }
  } else if (status == 206) {
    if (offset == 0) {
      error = "unexpected partial response";
      return kDownloadBadAnswer;
    }
    std::string range;
    if (!request.header(L"Content-Range", range)) {
      error = "partial response without Content-Range";
      return kDownloadBadAnswer;
    }
    if (!content_range_matches(range, offset, total)) {
      error = "the server returned an unexpected byte range";
      return kDownloadBadAnswer;
    }
  } else {
    error = "the server answered HTTP " + std::to_string(status);
    return kDownloadHttpStatus;
  }

  std::uint64_t remaining = total - offset;
  std::unique_ptr<char[]> own;
  if (!buffers) own.reset(new char[kDownloadBufferSize]);
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      error = "cancelled";
      return kDownloadCancelled;
    }
    std::size_t capacity = kDownloadBufferSize;
    char* into = own ? own.get() : buffers(capacity);
    std::size_t got = 0;
    std::uint32_t code = 0;
    if (!request.read(into, capacity, got, code)) {
      error = http_error_text("download", code);
      return kDownloadTransport;
    }
    if (got == 0) {
      if (remaining == 0) return kDownloadOk;
      error = "the connection closed before the download finished";
      return kDownloadTransport;
    }
    if (got > remaining) {
      error = "the server sent more data than expected";
      return kDownloadBadAnswer;
    }
    if (!sink(into, got)) {
      error = "could not write the downloaded data";
      return kDownloadSinkFailed;
    }
    remaining -= got;
  }
}

}  // namespace zrk
