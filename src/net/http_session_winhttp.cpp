// The transport over WinHTTP in synchronous mode.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/http_session.h"
#include "net/low_speed.h"
#include "net/tls_failure.h"
#include "support/clock.h"
#include "support/text.h"

namespace zrk {
namespace {

// Not every SDK's winhttp.h has these yet.
constexpr DWORD kAccessTypeAutomaticProxy = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
constexpr DWORD kAccessTypeDefaultProxy = 0;    // WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
constexpr DWORD kOptionSecureProtocols = 84;    // WINHTTP_OPTION_SECURE_PROTOCOLS
constexpr DWORD kProtocolsTls12And13 = 0x2800;
constexpr DWORD kProtocolsTls12 = 0x800;

// Owns one WinHTTP handle (session, connection or request).
class WinHttpHandle {
 public:
  WinHttpHandle() = default;
  explicit WinHttpHandle(HINTERNET h) : h_(h) {}
  ~WinHttpHandle() { reset(); }
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;
  void reset(HINTERNET h = nullptr) {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = h;
  }
  HINTERNET get() const { return h_; }
  // Forgets the handle without closing it (someone else closed it).
  void release() { h_ = nullptr; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

// A synchronous WinHTTP call cannot look at a flag, so a small thread watches
// the cancel flag of a request while it is open and closes the request handle
// under the blocked call, which makes that call fail.
class CancelWatch {
 public:
  CancelWatch() = default;
  ~CancelWatch() { stop(); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  void start(const std::atomic<bool>* cancel, HINTERNET request) {
    stop();
    if (cancel == nullptr) return;
    done_ = false;
    thread_ = std::thread([this, cancel, request] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        if (cancel->load()) {
          WinHttpCloseHandle(request);
          closed_ = true;
          return;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  }

  // Ends the watch; true when it closed the request handle itself.
  bool stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      wake_.notify_all();
      thread_.join();
    }
    const bool closed = closed_;
    closed_ = false;
    return closed;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool done_ = false;
  bool closed_ = false;
};

}  // namespace

struct HttpSession::Impl {
  WinHttpHandle session;
};

struct HttpRequest::Impl {
  WinHttpHandle connection;
  WinHttpHandle request;
  // The flags of the last secure-failure notification of this request.
  DWORD secure_failure_flags = 0;
  // Survive close(): set once for the request object, before send_get.
  const std::atomic<bool>* cancel = nullptr;
  std::uint32_t last_error = 0;
  CancelWatch watch;
  LowSpeedCheck low_speed;
  void close() {
    if (watch.stop()) request.release();
    request.reset();  // the request before its connection
    connection.reset();
    secure_failure_flags = 0;
  }
};

namespace {

// In synchronous mode WinHTTP calls this on the sending thread, before
// WinHttpSendRequest fails with ERROR_WINHTTP_SECURE_FAILURE; the flags say
// what was wrong with the certificate. `context` is the request's Impl.
void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      length < sizeof(DWORD)) {
    return;
  }
  reinterpret_cast<HttpRequest::Impl*>(context)->secure_failure_flags |=
      *static_cast<const DWORD*>(info);
}

}  // namespace

HttpSession::HttpSession() : impl_(new Impl) {}
HttpSession::~HttpSession() = default;

bool HttpSession::is_open() const { return static_cast<bool>(impl_->session); }

bool HttpSession::open(const std::wstring& user_agent, std::string& error) {
  if (is_open()) return true;
  HINTERNET h = WinHttpOpen(user_agent.c_str(), kAccessTypeAutomaticProxy, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (h == nullptr) {
    // Systems before Windows 8.1 do not know the automatic proxy choice.
    h = WinHttpOpen(user_agent.c_str(), kAccessTypeDefaultProxy, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (h == nullptr) {
    error = "WinHttpOpen: " + error_text(GetLastError());
    return false;
  }
  impl_->session.reset(h);
  WinHttpSetTimeouts(h, 10000, 10000, 30000, 60000);
  DWORD protocols = kProtocolsTls12And13;
  if (!WinHttpSetOption(h, kOptionSecureProtocols, &protocols, sizeof protocols)) {
    // Older systems refuse TLS 1.3 in the set; TLS 1.2 alone is still enough.
    protocols = kProtocolsTls12;
    WinHttpSetOption(h, kOptionSecureProtocols, &protocols, sizeof protocols);
  }
  return true;
}

HttpRequest::HttpRequest() : impl_(new Impl) {}
HttpRequest::~HttpRequest() { impl_->close(); }

bool HttpRequest::is_open() const { return static_cast<bool>(impl_->request); }

void HttpRequest::close() { impl_->close(); }

void HttpRequest::watch_cancel(const std::atomic<bool>* cancel) { impl_->cancel = cancel; }

std::uint32_t HttpRequest::last_error() const { return impl_->last_error; }

bool send_get(const HttpSession& session, const ParsedUrl& url, const std::wstring& extra_headers,
              HttpRequest& request, std::uint32_t& status, std::string& error) {
  HttpRequest::Impl& r = *request.impl_;
  r.close();
  auto fail = [&](const char* step) {
    r.last_error = GetLastError();
    error = http_error_text(step, r.last_error);
    r.close();
    return false;
  };
  r.connection.reset(WinHttpConnect(session.impl()->session.get(), url.host.c_str(), url.port, 0));
  if (!r.connection) return fail("connect");
  r.request.reset(WinHttpOpenRequest(r.connection.get(), L"GET", url.path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     url.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!r.request) return fail("open request");
  r.watch.start(r.cancel, r.request.get());
  if (url.secure) {
    WinHttpSetStatusCallback(r.request.get(), &on_request_status,
                             WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  }
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&r);
  const BOOL sent =
      extra_headers.empty()
          ? WinHttpSendRequest(r.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                               WINHTTP_NO_REQUEST_DATA, 0, 0, context)
          : WinHttpSendRequest(r.request.get(), extra_headers.c_str(), static_cast<DWORD>(-1),
                               WINHTTP_NO_REQUEST_DATA, 0, 0, context);
  if (!sent) {
    const DWORD code = GetLastError();
    r.last_error = code;
    const std::uint32_t reason = secure_failure_code_from_flags(r.secure_failure_flags);
    // Wine reports TLS failures as ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157).
    if (reason != 0 &&
        (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)) {
      error = http_error_text("send", reason);
    } else {
      error = http_error_text("send", code);
    }
    r.close();
    return false;
  }
  if (!WinHttpReceiveResponse(r.request.get(), nullptr)) return fail("receive");
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(r.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail("status");
  }
  status = code;
  const TransferLimits& limits = session.limits();
  r.low_speed.start(limits.low_speed_bytes, limits.low_speed_window_s, tick_ms());
  return true;
}

bool HttpRequest::header(const std::wstring& name, std::string& value) const {
  if (!impl_->request) return false;
  DWORD size = 0;
  WinHttpQueryHeaders(impl_->request.get(), WINHTTP_QUERY_CUSTOM, name.c_str(),
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(impl_->request.get(), WINHTTP_QUERY_CUSTOM, name.c_str(), &text[0],
                           &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  text.resize(size / sizeof(wchar_t));
  const std::size_t first = text.find_first_not_of(L" \t\r\n");
  const std::size_t last = text.find_last_not_of(L" \t\r\n");
  value =
      first == std::wstring::npos ? std::string() : to_utf8(text.substr(first, last + 1 - first));
  return true;
}

bool HttpRequest::read(char* buffer, std::size_t capacity, std::size_t& count,
                       std::uint32_t& error_code) {
  count = 0;
  DWORD got = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(capacity, 0x7fffffff));
  if (!WinHttpReadData(impl_->request.get(), buffer, ask, &got)) {
    error_code = GetLastError();
    return false;
  }
  // WinHTTP's receive time-out only sees a silence; a trickle ends here.
  if (!impl_->low_speed.add(got, tick_ms())) {
    error_code = kHttpErrorTimeout;
    return false;
  }
  count = got;
  return true;
}

std::string http_code_text(std::uint32_t code) { return error_text(code); }

}  // namespace zrk
