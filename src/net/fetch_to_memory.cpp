#include "net/fetch_to_memory.h"

#include <memory>

#include "support/clock.h"

namespace zrk {

std::int32_t fetch_to_memory(const HttpSession& session, const std::wstring& url, std::string& body,
                             std::uint64_t limit, std::string& error,
                             const std::atomic<bool>* cancel) {
  body.clear();
  ParsedUrl parsed;
  if (!parse_url(url, parsed, error)) return 0;
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  const std::uint32_t start = tick_ms();
  const std::uint32_t deadline_ms = session.limits().small_fetch_deadline_ms;
  HttpRequest request;
  request.watch_cancel(cancel);
  std::uint32_t status = 0;
  if (!send_get(session, parsed, kNoCacheHeaders, request, status, error)) {
    if (cancelled()) error = "cancelled";
    return 0;
  }
  if (status != 200) return static_cast<std::int32_t>(status);

  const std::unique_ptr<char[]> buffer(new char[kFetchBufferSize]);
  for (;;) {
    if (cancelled()) {
      error = "cancelled";
      body.clear();
      return 0;
    }
    // A small file that still trickles in after this long will not come.
    if (tick_ms() - start >= deadline_ms) {
      error = "read: the server took longer than " + std::to_string((deadline_ms + 999) / 1000) +
              " s to send it";
      body.clear();
      return 0;
    }
    std::size_t got = 0;
    std::uint32_t code = 0;
    if (!request.read(buffer.get(), kFetchBufferSize, got, code)) {
      error = cancelled() ? std::string("cancelled") : http_error_text("read", code);
      body.clear();
      return 0;
    }
    if (got == 0) return 200;
    // Tested before appending, so that a body of exactly the limit fits.
    if (body.size() + got > limit) {
      error = "response is larger than expected";
      body.clear();
      return 0;
    }
    body.append(buffer.get(), got);
  }
}

}  // namespace zrk
