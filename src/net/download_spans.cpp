#include "net/download_spans.h"

#include <memory>

#include "net/transfer.h"

namespace zrk {
namespace {

constexpr std::size_t kSpansBufferSize = 65536;

std::wstring ranges_header(const std::vector<ByteSpan>& spans) {
  std::wstring header = L"Range: bytes=";
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) header += L',';
    header += std::to_wstring(spans[i].offset) + L"-" + std::to_wstring(spans[i].end - 1);
  }
  return header + L"\r\n";
}

// The status and headers: a multipart answer gives its boundary; anything
// else says how the server declined.
DownloadResult check_answer(const HttpRequest& request, std::uint32_t status, std::string& boundary,
                            std::string& error) {
  if (status == 416) {
    error = "the server rejected the ranges (HTTP 416)";
    return DownloadResult::range_rejected;
  }
  if (status == 200) {
    error = "the server answered several ranges with the whole file";
    return DownloadResult::range_ignored;
  }
  if (status != 206) {
    error = "the server answered HTTP " + std::to_string(status);
    return DownloadResult::http_status;
  }
  std::string type;
  if (request.header(L"Content-Type", type) && multipart_boundary(type, boundary)) {
    return DownloadResult::ok;
  }
  std::string range;
  if (request.header(L"Content-Range", range)) {
    error = "the server answered several ranges with a single range";
    return DownloadResult::range_ignored;
  }
  error = "partial response neither multipart nor with a Content-Range";
  return DownloadResult::bad_answer;
}

DownloadResult parse_body(HttpRequest& request, MultipartRanges& parser, const PartSink& sink,
                          const std::atomic<bool>* cancel, std::string& error, TokenBucket* limit) {
  bool sink_refused = false;
  const PartSink counted = [&](std::size_t range, std::uint64_t offset, const char* data,
                               std::size_t count) {
    sink_refused = !sink(range, offset, data, count);
    return !sink_refused;
  };
  const std::unique_ptr<char[]> buffer(new char[kSpansBufferSize]);
  for (;;) {
    std::size_t got = 0;
    switch (read_body(request, buffer.get(), kSpansBufferSize, cancel, limit, got, error)) {
      case BodyRead::cancelled:
        return DownloadResult::cancelled;
      case BodyRead::failed:
        return DownloadResult::transport;
      case BodyRead::end:
        if (parser.finish(error)) return DownloadResult::ok;
        if (parser.closed()) return DownloadResult::bad_answer;
        // A connection that ends early is cut, as for a single range (WinHTTP
        // reports the end, libcurl an error).
        error = "the connection closed before the download finished";
        return DownloadResult::transport;
      case BodyRead::data:
        break;
    }
    if (!parser.feed(buffer.get(), got, counted, error)) {
      if (!sink_refused) return DownloadResult::bad_answer;
      error = "could not write the downloaded data";
      return DownloadResult::sink_failed;
    }
  }
}

}  // namespace

DownloadResult download_spans(const HttpSession& session, const std::wstring& url,
                              const std::vector<ByteSpan>& spans, std::uint64_t total,
                              const PartSink& sink, const std::atomic<bool>* cancel,
                              std::uint32_t& status, std::string& error, TokenBucket* limit) {
  HttpRequest request;
  const DownloadResult opened =
      open_transfer(session, url, ranges_header(spans), cancel, request, status, error);
  if (opened != DownloadResult::ok) return opened;
  std::string boundary;
  const DownloadResult judged = check_answer(request, status, boundary, error);
  if (judged != DownloadResult::ok) return judged;
  MultipartRanges parser(std::move(boundary), spans, total);
  return parse_body(request, parser, sink, cancel, error, limit);
}

}  // namespace zrk
