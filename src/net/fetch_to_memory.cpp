#include "net/fetch_to_memory.h"

#include <memory>

namespace zrk {

std::int32_t fetch_to_memory(const HttpSession& session, const std::wstring& url,
                             std::string& body, std::uint64_t limit, std::string& error) {
  body.clear();
  ParsedUrl parsed;
  if (!parse_url(url, parsed, error)) return 0;
  HttpRequest request;
  std::uint32_t status = 0;
  if (!send_get(session, parsed, kNoCacheHeaders, request, status, error)) return 0;
  if (status != 200) return static_cast<std::int32_t>(status);

  const std::unique_ptr<char[]> buffer(new char[kFetchBufferSize]);
  for (;;) {
    std::size_t got = 0;
    std::uint32_t code = 0;
    if (!request.read(buffer.get(), kFetchBufferSize, got, code)) {
      error = http_error_text("read", code);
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
