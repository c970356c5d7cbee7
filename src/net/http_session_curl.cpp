// The transport over libcurl. Each request drives its own easy handle through
// its own multi handle, so that the body is pulled by the caller piece by
// piece (like WinHttpReadData): the write callback fills the caller's buffer
// and pauses the transfer while nobody is reading.
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "net/http_session.h"
#include "net/tls_failure_curl.h"
#include "support/text.h"

namespace zrk {
namespace {

// curl results without a fixed text travel as this base plus the CURLcode.
constexpr std::uint32_t kCurlCodeBase = 0x30000000u;
constexpr long kReceiveBufferSize = 512 * 1024;
// How often a waiting transfer looks at its cancel flag.
constexpr int kPollMs = 100;
// Redirects are followed here, not by curl, so that every target passes the
// URL policy first; a handful is enough for any real server.
constexpr int kMaxRedirects = 5;

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// OpenSSL's own variables, honoured only when set (else the system store).
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool global_init_done() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

std::uint32_t map_curl_code(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpErrorTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHttpErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kHttpErrorCannotConnect;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kHttpErrorConnectionReset;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return kHttpErrorSecureFailure;
    default:
      return kCurlCodeBase + static_cast<std::uint32_t>(code);
  }
}

// WinHTTP reports everything up to the sent request (name lookup, connect,
// TLS) from WinHttpSendRequest and the rest from WinHttpReceiveResponse.
const char* step_of_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "send";
    default:
      return "receive";
  }
}

// Answers that are not HTTP at all: asking again gets the same.
bool is_not_http(CURLcode code) {
  return code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL;
}

std::string trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t\r\n") + 1 - first);
}

}  // namespace

struct HttpSession::Impl {
  std::string user_agent;
  std::string ca_file;  // SSL_CERT_FILE
  std::string ca_dir;   // SSL_CERT_DIR
  bool open = false;
};

struct HttpRequest::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  // Survive close(): set once for the request object, before send_get.
  const std::atomic<bool>* cancel = nullptr;
  std::uint32_t last_error = 0;

  // The response as far as received: headers of the latest response only
  // (a followed redirect starts a new set).
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headers_done = false;
  bool transfer_done = false;
  CURLcode result = CURLE_OK;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The caller's buffer during read(); null otherwise.
  char* dest = nullptr;
  std::size_t dest_capacity = 0;
  std::size_t dest_length = 0;
  // Bytes of one callback that did not fit the caller's buffer.
  std::string overflow;
  std::size_t overflow_pos = 0;
  bool paused = false;

  ~Impl() { close(); }

  void close() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (request_headers != nullptr) curl_slist_free_all(request_headers);
    easy = nullptr;
    multi = nullptr;
    request_headers = nullptr;
    status = 0;
    headers.clear();
    headers_done = transfer_done = paused = false;
    result = CURLE_OK;
    error_buffer[0] = '\0';
    dest = nullptr;
    dest_capacity = dest_length = 0;
    overflow.clear();
    overflow_pos = 0;
  }

  // Runs the transfer as far as it goes without waiting.
  void perform() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        transfer_done = true;
        result = msg->data.result;
      }
    }
  }

  // Drives the transfer until `ready()` holds or it ends, waiting for socket
  // activity (or curl's own timers) only while nothing is ready. A cancel
  // ends the transfer as aborted.
  template <typename Ready>
  void run_until(Ready ready) {
    for (;;) {
      perform();
      if (ready() || transfer_done) return;
      if (cancel != nullptr && cancel->load()) {
        transfer_done = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        return;
      }
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    Impl& r = *static_cast<Impl*>(self);
    const std::size_t total = size * count;
    const std::string line(data, total);
    if (line.compare(0, 5, "HTTP/") == 0) {
      r.headers.clear();
      const std::size_t space = line.find(' ');
      r.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    } else if (trim(line).empty()) {
      // End of one response's headers; interim answers are not the response.
      if (r.status >= 200) r.headers_done = true;
    } else {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        r.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      }
    }
    return total;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    Impl& r = *static_cast<Impl*>(self);
    const std::size_t total = size * count;
    r.headers_done = true;
    const std::size_t room = r.dest == nullptr ? 0 : r.dest_capacity - r.dest_length;
    if (room == 0 || !r.overflow.empty()) {
      // Nobody reads right now: curl keeps these bytes and offers them again
      // after the next read unpauses the transfer.
      r.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t n = std::min(room, total);
    std::memcpy(r.dest + r.dest_length, data, n);
    r.dest_length += n;
    if (n < total) {
      r.overflow.assign(data + n, total - n);
      r.overflow_pos = 0;
    }
    return total;
  }
};

HttpSession::HttpSession() : impl_(new Impl) {}
HttpSession::~HttpSession() = default;

bool HttpSession::is_open() const { return impl_->open; }

bool HttpSession::open(const std::wstring& user_agent, std::string& error) {
  if (!global_init_done()) {
    error = "curl_global_init: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT));
    return false;
  }
  impl_->user_agent = to_utf8(user_agent);
  impl_->ca_file = env_or_empty("SSL_CERT_FILE");
  impl_->ca_dir = env_or_empty("SSL_CERT_DIR");
  impl_->open = true;
  return true;
}

HttpRequest::HttpRequest() : impl_(new Impl) {}
HttpRequest::~HttpRequest() = default;

bool HttpRequest::is_open() const { return impl_->easy != nullptr; }

void HttpRequest::close() { impl_->close(); }

void HttpRequest::watch_cancel(const std::atomic<bool>* cancel) { impl_->cancel = cancel; }

std::uint32_t HttpRequest::last_error() const { return impl_->last_error; }

namespace {

// The URL curl is given, built from the policy's parts, so that user names
// and passwords in the original URL are never sent.
std::string url_text(const ParsedUrl& url) {
  return std::string(url.secure ? "https://" : "http://") + to_utf8(url.host) + ":" +
         std::to_string(url.port) + to_utf8(url.path);
}

// Starts one GET of `url` on `r`'s fresh handles and runs it up to the
// response headers. False: `error` says why.
bool start_get(const HttpSession& session, const ParsedUrl& url, const std::wstring& extra_headers,
               HttpRequest::Impl& r, std::string& error) {
  r.close();
  r.easy = curl_easy_init();
  r.multi = curl_multi_init();
  if (r.easy == nullptr || r.multi == nullptr) {
    error = http_error_text("open request", kCurlCodeBase + CURLE_OUT_OF_MEMORY);
    r.last_error = kCurlCodeBase + CURLE_OUT_OF_MEMORY;
    r.close();
    return false;
  }
  const std::string target = url_text(url);
  for (std::size_t start = 0; start < extra_headers.size();) {
    std::size_t end = extra_headers.find(L"\r\n", start);
    if (end == std::wstring::npos) end = extra_headers.size();
    if (end > start) {
      r.request_headers = curl_slist_append(
          r.request_headers, to_utf8(extra_headers.substr(start, end - start)).c_str());
    }
    start = end + 2;
  }
  const HttpSession::Impl& s = *session.impl();
  CURL* e = r.easy;
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str());
  if (r.request_headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.request_headers);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.error_buffer);
  // A proxy's answer to CONNECT must not pass for the server's response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Traffic to this machine never goes through a proxy (an empty proxy name
  // overrides http_proxy and the like).
  if (is_local_host(url.host)) curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, s.ca_file.c_str());
  if (!s.ca_dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, s.ca_dir.c_str());
  // Name resolution and connect (10 s each); then too few bytes over the
  // window (60 s) is a time-out, also a trickle that WinHTTP's receive
  // time-out would never see. A paused transfer is not timed.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  const TransferLimits& limits = session.limits();
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                   static_cast<long>(std::max<std::uint32_t>(limits.low_speed_bytes, 1)));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<std::uint32_t>(limits.low_speed_window_s, 1)));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpRequest::Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpRequest::Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  if (curl_multi_add_handle(r.multi, e) != CURLM_OK) {
    error = http_error_text("open request", kCurlCodeBase + CURLE_FAILED_INIT);
    r.last_error = kCurlCodeBase + CURLE_FAILED_INIT;
    r.close();
    return false;
  }
  r.run_until([&r] { return r.headers_done; });
  if (r.transfer_done && r.result != CURLE_OK && !r.headers_done) {
    long verify_result = 0;
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify_result);
    const std::uint32_t tls = tls_failure_code(r.result, verify_result, r.error_buffer);
    const std::uint32_t code = tls != 0 ? tls : map_curl_code(r.result);
    error = http_error_text(step_of_failure(r.result), code);
    r.last_error = is_not_http(r.result) ? kHttpErrorInvalidResponse : code;
    r.close();
    return false;
  }
  return true;
}

// Where a redirect answer of `r` to a request for `from` leads, resolved
// against `from` and put through the URL policy: plain HTTP only to this
// machine, never from HTTPS down to HTTP. False with `error` empty: the answer
// has no Location; false with `error`: the target is refused.
bool redirect_target(const HttpRequest::Impl& r, const ParsedUrl& from, ParsedUrl& to,
                     std::string& error) {
  const auto location = std::find_if(r.headers.begin(), r.headers.end(), [](const auto& h) {
    return equal_ascii_ci(h.first, "Location");
  });
  if (location == r.headers.end() || location->second.empty()) return false;
  const std::string base = url_text(from);
  std::string resolved;
  CURLU* u = curl_url();
  char* text = nullptr;
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location->second.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  curl_free(text);
  curl_url_cleanup(u);
  std::string refusal = "invalid URL";
  if (resolved.empty() || !parse_url(from_utf8(resolved), to, refusal)) {
    error = "the server redirected to a refused address: " + refusal;
  } else if (from.secure && !to.secure) {
    error =
        "the server redirected to a refused address: a secure (HTTPS) address may not lead to "
        "plain HTTP";
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool send_get(const HttpSession& session, const ParsedUrl& url, const std::wstring& extra_headers,
              HttpRequest& request, std::uint32_t& status, std::string& error) {
  HttpRequest::Impl& r = *request.impl_;
  ParsedUrl current = url;
  for (int redirects = 0;; ++redirects) {
    if (!start_get(session, current, extra_headers, r, error)) return false;
    if (!is_redirect(r.status)) break;
    ParsedUrl next;
    std::string refusal;
    if (!redirect_target(r, current, next, refusal)) {
      if (refusal.empty()) break;  // no Location: the answer itself is the response
      error = refusal;
      r.last_error = kHttpErrorRedirectFailed;
      r.close();
      return false;
    }
    if (redirects == kMaxRedirects) {
      error = "the server redirected more than " + std::to_string(kMaxRedirects) + " times";
      r.last_error = kHttpErrorRedirectFailed;
      r.close();
      return false;
    }
    current = next;
  }
  status = static_cast<std::uint32_t>(r.status);
  return true;
}

bool HttpRequest::header(const std::wstring& name, std::string& value) const {
  const std::string wanted = to_utf8(name);
  for (const auto& h : impl_->headers) {
    if (equal_ascii_ci(h.first, wanted)) {
      value = h.second;
      return true;
    }
  }
  return false;
}

bool HttpRequest::read(char* buffer, std::size_t capacity, std::size_t& count,
                       std::uint32_t& error_code) {
  Impl& r = *impl_;
  count = 0;
  if (r.easy == nullptr) {
    error_code = kCurlCodeBase + CURLE_FAILED_INIT;
    return false;
  }
  if (r.overflow_pos < r.overflow.size()) {
    count = std::min(capacity, r.overflow.size() - r.overflow_pos);
    std::memcpy(buffer, r.overflow.data() + r.overflow_pos, count);
    r.overflow_pos += count;
    if (r.overflow_pos == r.overflow.size()) {
      r.overflow.clear();
      r.overflow_pos = 0;
    }
    return true;
  }
  if (capacity == 0) return true;
  r.dest = buffer;
  r.dest_capacity = capacity;
  r.dest_length = 0;
  if (r.paused) {
    r.paused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);  // may hand over held bytes at once
  }
  if (r.dest_length == 0) r.run_until([&r] { return r.dest_length > 0; });
  // Take what else is already there without waiting, to fill the buffer.
  if (r.dest_length < r.dest_capacity && !r.transfer_done && !r.paused) r.perform();
  r.dest = nullptr;
  count = r.dest_length;
  if (count > 0) return true;
  if (r.result != CURLE_OK) {
    error_code = map_curl_code(r.result);
    return false;
  }
  return true;
}

std::string http_code_text(std::uint32_t code) {
  if (code >= kCurlCodeBase && code < kCurlCodeBase + 0x10000u) {
    const auto curl_code = static_cast<CURLcode>(code - kCurlCodeBase);
    return std::string(curl_easy_strerror(curl_code)) + " (curl error " +
           std::to_string(code - kCurlCodeBase) + ")";
  }
  return error_text(code);
}

}  // namespace zrk
