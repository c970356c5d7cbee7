// The transport seam: one HTTP session for the whole run and single GET
// exchanges over it. Implemented over WinHTTP in synchronous mode
// (http_session_winhttp.cpp) and over libcurl (http_session_curl.cpp); the
// fetches of net/fetch_to_memory.h and net/download_range.h sit on top.
//
// Threads: the session is opened once (worker thread) before any request and
// then shared by any number of threads; it must outlive every request made
// over it. An HttpRequest belongs to one thread at a time. All calls block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/range_support.h"
#include "net/url.h"

namespace zrk {

// The rules that end a transfer which still trickles: every transfer fails
// as timed out when fewer than `low_speed_bytes` per second arrive over
// `low_speed_window_s` seconds, and a fetch into memory (manifest, signature)
// fails once it has run `small_fetch_deadline_ms` in all. Tests shorten them.
struct TransferLimits {
  std::uint32_t low_speed_bytes = 1024;
  std::uint32_t low_speed_window_s = 60;
  std::uint32_t small_fetch_deadline_ms = 120000;
};

// Owns the session (user agent, proxy choice, time-outs: name resolution and
// connect 10 s each, send 30 s, receive 60 s; TLS 1.2 or newer). Not bound to a
// server: every request names its full URL and opens its own connection.
// Default-constructed it is not open; destruction closes it.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Opens the session with the given user agent ("ZRKLauncher/<version>", made
  // by the caller); true at once when already open. False: `error` is
  // "WinHttpOpen: " + the system's text (libcurl: "curl_global_init: " + its
  // text). A refused time-out or protocol setting does not fail the open.
  [[nodiscard]] bool open(const std::wstring& user_agent, std::string& error);
  bool is_open() const;

  // Set before the first request; read by every request.
  void set_limits(const TransferLimits& limits) { limits_ = limits; }
  const TransferLimits& limits() const { return limits_; }

  // Which servers answer requests for several ranges, for the whole run.
  RangeSupport& range_support() const { return range_support_; }

  struct Impl;  // back-end state, defined by the back-end
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  TransferLimits limits_;
  mutable RangeSupport range_support_;
};

// One GET exchange: owns its connection and request (closed in that order when
// the object is destroyed or reset). Not copyable; not shared between threads.
class HttpRequest {
 public:
  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // True after a successful send_get until close().
  bool is_open() const;

  // Makes the next send_get and the reads after it end soon after `*cancel`
  // becomes true (libcurl: checked at least every 100 ms; WinHTTP: the
  // request handle is closed under the blocked call). The call then fails;
  // the caller tells a cancel from the flag. Null: nothing cancels.
  void watch_cancel(const std::atomic<bool>* cancel);

  // The code of the last failed send_get, as a WinHTTP error number (the curl
  // back-end maps onto the codes above; its text may still be curl's own); 0
  // before any failure.
  std::uint32_t last_error() const;

  // The value of one response header of the final response, as text (UTF-8,
  // surrounding white space removed). False when the header is absent.
  // `name` is compared ignoring case, e.g. L"Content-Length".
  [[nodiscard]] bool header(const std::wstring& name, std::string& value) const;

  // Reads the next piece of the body (the transfer coding already removed)
  // into `buffer`. True with `count` 0 when the body is complete; true with
  // 1..capacity bytes otherwise. False on failure: `error_code` is the code to
  // pass to http_error_text (a WinHTTP error number, or the curl back-end's
  // equivalent). Blocks until at least one byte, the end or a failure.
  [[nodiscard]] bool read(char* buffer, std::size_t capacity, std::size_t& count,
                          std::uint32_t& error_code);

  // Closes the request and then the connection; the object can be sent again.
  void close();

  struct Impl;  // back-end state, defined by the back-end
  Impl* impl() const { return impl_.get(); }

 private:
  friend bool send_get(const HttpSession&, const ParsedUrl&, const std::wstring&, HttpRequest&,
                       std::uint32_t&, std::string&);
  std::unique_ptr<Impl> impl_;
};

// Performs one GET of `url` up to the received response headers, on a fresh
// connection held by `request` (closed first if it was open). `extra_headers`
// are whole "Name: value\r\n" lines, or empty for none. Any HTTP status is a
// success (`status` holds it; judging it is the caller's business). False:
// `error` is http_error_text of the failing step ("connect", "open request",
// "send", "receive", "status"); a refused connection is reported under "send".
// The session must be open.
[[nodiscard]] bool send_get(const HttpSession& session, const ParsedUrl& url,
                            const std::wstring& extra_headers, HttpRequest& request,
                            std::uint32_t& status, std::string& error);

// Codes the texts are fixed for, on both back-ends (the curl back-end maps its
// results onto them).
inline constexpr std::uint32_t kHttpErrorTimeout = 12002;  // "the connection timed out"
inline constexpr std::uint32_t kHttpErrorNameNotResolved =
    12007;  // "the server name could not be resolved"
inline constexpr std::uint32_t kHttpErrorCannotConnect =
    12029;  // "could not connect to the server"
inline constexpr std::uint32_t kHttpErrorConnectionReset = 12030;  // "the connection was reset"
inline constexpr std::uint32_t kHttpErrorSecureFailure =
    12175;  // "the secure (TLS) connection failed"
// Codes without a fixed text (each back-end words them itself).
inline constexpr std::uint32_t kHttpErrorInvalidResponse = 12152;  // the answer is not HTTP
inline constexpr std::uint32_t kHttpErrorRedirectFailed = 12156;   // a redirect was refused

// Failures that asking again cannot mend: the server's answer is not HTTP, or
// it redirects where the URL policy refuses to go or round in a loop.
bool http_error_is_final(std::uint32_t code);

// step + ": " + the text for `code`: the fixed texts above, else the back-end's
// text for the code (the system's English message with "(error N)", or
// "error N"). Pure; any thread.
std::string http_error_text(const std::string& step, std::uint32_t code);

// The back-end's own text for a code without a fixed text (http_error.cpp
// falls back to it). Any thread.
std::string http_code_text(std::uint32_t code);

}  // namespace zrk
