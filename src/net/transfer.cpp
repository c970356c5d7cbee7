#include "net/transfer.h"

namespace zrk {

DownloadResult open_transfer(const HttpSession& session, const std::wstring& url,
                             const std::wstring& headers, const std::atomic<bool>* cancel,
                             HttpRequest& request, std::uint32_t& status, std::string& error) {
  status = 0;
  ParsedUrl parsed;
  if (!parse_url(url, parsed, error)) return DownloadResult::bad_answer;
  request.watch_cancel(cancel);
  if (send_get(session, parsed, headers, request, status, error)) return DownloadResult::ok;
  if (cancel_set(cancel)) {
    error = "cancelled";
    return DownloadResult::cancelled;
  }
  return http_error_is_final(request.last_error()) ? DownloadResult::refused
                                                   : DownloadResult::transport;
}

BodyRead read_body(HttpRequest& request, char* into, std::size_t capacity,
                   const std::atomic<bool>* cancel, TokenBucket* limit, std::size_t& got,
                   std::string& error) {
  got = 0;
  if (cancel_set(cancel)) {
    error = "cancelled";
    return BodyRead::cancelled;
  }
  if (limit != nullptr) {
    const std::uint64_t allowed = limit->take(capacity);
    if (allowed == 0) {  // the wait for the bucket was stopped
      error = "cancelled";
      return BodyRead::cancelled;
    }
    capacity = static_cast<std::size_t>(allowed);
  }
  std::uint32_t code = 0;
  const bool read_ok = request.read(into, capacity, got, code);
  if (limit != nullptr && got < capacity) limit->give_back(capacity - got);
  if (!read_ok) {
    if (cancel_set(cancel)) {
      error = "cancelled";
      return BodyRead::cancelled;
    }
    error = http_error_text("download", code);
    return BodyRead::failed;
  }
  return got == 0 ? BodyRead::end : BodyRead::data;
}

}  // namespace zrk
