// The Windows tests (under Wine) use the server that `testserver.py --run`
// started for them and talk to it over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "test_server.h"

namespace zrk::test {

struct TestServer::Child {};

namespace {

// Closes a socket on every path.
struct Socket {
  SOCKET s = INVALID_SOCKET;
  explicit Socket(SOCKET v) : s(v) {}
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

bool TestServerPlatform::can_spawn() { return false; }

bool TestServerPlatform::spawn(TestServer&, const std::vector<std::string>&, std::string& error) {
  error = "cannot start the test server from a Windows program";
  return false;
}

void TestServerPlatform::stop(TestServer&) {}

bool TestServerPlatform::exchange(std::uint16_t port, const std::string& request,
                                  std::string& response, std::string& error) {
  start_winsock();
  Socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s.s == INVALID_SOCKET) {
    error = "socket failed";
    return false;
  }
  const sockaddr_in addr = loopback(port);
  if (::connect(s.s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = "connect failed: " + std::to_string(WSAGetLastError());
    return false;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const int n = ::send(s.s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) {
      error = "send failed";
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  response.clear();
  char buf[65536];
  for (;;) {
    const int n = ::recv(s.s, buf, sizeof buf, 0);
    if (n < 0) {
      error = "recv failed";
      return false;
    }
    if (n == 0) return true;
    response.append(buf, static_cast<std::size_t>(n));
  }
}

std::uint16_t TestServerPlatform::unused_port() {
  start_winsock();
  Socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in addr = loopback(0);
  int len = sizeof addr;
  if (s.s == INVALID_SOCKET || ::bind(s.s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s.s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 1;
  }
  return ntohs(addr.sin_port);
}

bool TestServerPlatform::under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zrk::test
