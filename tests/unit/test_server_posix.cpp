// Starting the test server as a child process and talking to it over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "test_server.h"

extern char** environ;

namespace zrk::test {

struct TestServer::Child {
  pid_t pid = -1;
  int stdin_fd = -1;  // closing it tells the server to stop
};

namespace {

// Closes a socket on every path.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

bool TestServerPlatform::can_spawn() { return true; }

bool TestServerPlatform::spawn(TestServer& server, const std::vector<std::string>& options,
                               std::string& error) {
  // Close-on-exec, so that no other child of the tests holds the server's
  // stdin open after we close it (dup2 onto 0 and 1 clears the flag there).
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    error = "pipe failed";
    return false;
  }
  const std::string script = std::string(ZRK_TEST_SOURCE_DIR) + "/tests/e2e/testserver.py";
  const char* python = ZRK_TEST_PYTHON;
  std::vector<char*> argv = {const_cast<char*>(python), const_cast<char*>(script.c_str())};
  for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    error = std::string("cannot start the test server: ") + std::strerror(rc);
    return false;
  }
  auto* child = new TestServer::Child;
  child->pid = pid;
  child->stdin_fd = in_pipe[1];
  TestServerPlatform::child(server) = child;

  // The first output line is the port.
  std::string line;
  char c = 0;
  while (line.size() < 16) {
    const ssize_t n = ::read(out_pipe[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  ::close(out_pipe[0]);
  const long port = std::atol(line.c_str());
  if (port <= 0 || port > 65535) {
    error = "the test server did not report its port";
    return false;
  }
  set_port(server, static_cast<std::uint16_t>(port));
  return true;
}

void TestServerPlatform::stop(TestServer& server) {
  TestServer::Child*& child = TestServerPlatform::child(server);
  if (child == nullptr) return;
  ::close(child->stdin_fd);
  // The server stops within a quarter of a second of its stdin closing.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(child->pid, nullptr, WNOHANG) == child->pid) {
      child->pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (child->pid > 0) {
    kill(child->pid, SIGKILL);
    waitpid(child->pid, nullptr, 0);
  }
  delete child;
  child = nullptr;
}

bool TestServerPlatform::exchange(std::uint16_t port, const std::string& request,
                                  std::string& response, std::string& error) {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  if (s.fd < 0) {
    error = "socket failed";
    return false;
  }
  const sockaddr_in addr = loopback(port);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = std::string("connect failed: ") + std::strerror(errno);
    return false;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      error = "send failed";
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  response.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "recv failed";
      return false;
    }
    if (n == 0) return true;
    response.append(buf, static_cast<std::size_t>(n));
  }
}

std::uint16_t TestServerPlatform::unused_port() {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 1;  // port 1: nothing listens there on a test machine either
  }
  return ntohs(addr.sin_port);
}

bool TestServerPlatform::under_wine() { return false; }

}  // namespace zrk::test
