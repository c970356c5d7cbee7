// The end-to-end test server (tests/e2e/testserver.py) for native tests.
//
// When the environment names a running server (ZRK_TEST_SERVER=127.0.0.1:<port>,
// set by `testserver.py --run`, which the Wine CTest run uses), tests drive
// that one; otherwise (Linux) the first use starts the server as a child
// process that ends when this process ends, even by a crash (its stdin is a
// pipe from us). Either way the server is driven over its /_control/ API with
// a tiny HTTP client of its own, independent of the transport under test.
//
// Tests of one process run one after another; each calls reset() first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zrk::test {

struct LoggedRequest {
  std::string method;
  std::string path;  // as requested, with the query
  int status = 0;
  std::map<std::string, std::string> headers;  // as sent by the client; names as sent
  bool stalled = false;                        // a stall_after rule stopped sending
  bool client_left = false;                    // ... and the client then closed the connection
};

class TestServer {
 public:
  // The process-wide server; false with `error` when it cannot be reached or
  // started. `skip` is set when this platform cannot start one itself.
  static TestServer* get(std::string& error, bool& skip);

  // A server of its own for one test, started with extra program options
  // (e.g. --tls-cert, --tls-key); null with `error` where that fails or the
  // platform cannot start one. Stopped when destroyed.
  static std::unique_ptr<TestServer> start_private(const std::vector<std::string>& options,
                                                   std::string& error);

  std::uint16_t port() const { return port_; }
  std::wstring base_url() const;  // L"http://127.0.0.1:<port>/"

  // Drops the fault rules, the request log and the files written before.
  void reset();
  // Writes a file below the site root (e.g. "live/manifest.json").
  void put_file(const std::string& path, const std::string& data);
  // Stores a blob as files/<sha256>; returns the digest.
  std::string put_blob(const std::string& data);
  // Adds one fault rule, a JSON object such as {"path":"/a","status":500,"count":2}.
  void add_rule(const std::string& json);
  // Signs the manifest at `path` with a test key into manifest.sig beside it.
  void sign(const std::string& path, const std::string& key = "primary");
  // The requests logged since the last reset, oldest first.
  std::vector<LoggedRequest> requests();

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

 private:
  TestServer() = default;
  // One control request; fails the running test on a transport error or an
  // answer other than 200. Returns the body.
  std::string control(const std::string& method, const std::string& target,
                      const std::string& body = std::string());

  std::uint16_t port_ = 0;
  struct Child;  // the spawned server (platform part)
  Child* child_ = nullptr;

  friend struct TestServerPlatform;
};

// A loopback port on which nothing listens (bound and released), for
// refused-connection tests.
std::uint16_t unused_loopback_port();

// True for the Windows build running under Wine, whose WinHTTP differs from
// Windows' in a few measured points (tests say which).
bool running_under_wine();

// Platform part (test_server_posix.cpp / test_server_win32.cpp).
struct TestServerPlatform {
  static bool can_spawn();
  // Starts testserver.py; sets `port` from its first output line.
  static bool spawn(TestServer& server, const std::vector<std::string>& options,
                    std::string& error);
  static void stop(TestServer& server);
  // Sends `request` to 127.0.0.1:port and reads the answer until the server closes.
  static bool exchange(std::uint16_t port, const std::string& request, std::string& response,
                       std::string& error);
  static std::uint16_t unused_port();
  static bool under_wine();
  static void set_port(TestServer& server, std::uint16_t port) { server.port_ = port; }
  static TestServer::Child*& child(TestServer& server) { return server.child_; }
  static TestServer* create() { return new TestServer(); }
};

}  // namespace zrk::test

// In a fixture's SetUp: starts or finds the server, else fails (or skips
// where the platform cannot start it itself).
#define ZRK_REQUIRE_TEST_SERVER(var)                                       \
  do {                                                                     \
    std::string zrk_server_error;                                          \
    bool zrk_server_skip = false;                                          \
    var = ::zrk::test::TestServer::get(zrk_server_error, zrk_server_skip); \
    if (var == nullptr) {                                                  \
      if (zrk_server_skip) GTEST_SKIP() << zrk_server_error;               \
      FAIL() << zrk_server_error;                                          \
    }                                                                      \
    var->reset();                                                          \
  } while (0)
