#include "test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace zrk::test {
namespace {

std::string percent_encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '/' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The value of a JSON string member in a flat object answer ({"sha256": "..."}).
std::string json_string_member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": \"";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + key.size();
  return json.substr(start, json.find('"', start) - start);
}

std::unique_ptr<TestServer>& shared_server() {
  static std::unique_ptr<TestServer> server;
  return server;
}

}  // namespace

TestServer* TestServer::get(std::string& error, bool& skip) {
  std::unique_ptr<TestServer>& server = shared_server();
  if (server) return server.get();
  std::unique_ptr<TestServer> fresh(TestServerPlatform::create());
  const char* named = std::getenv("ZRK_TEST_SERVER");
  if (named != nullptr && *named != '\0') {
    const std::string address = named;
    const std::size_t colon = address.rfind(':');
    const long port = colon == std::string::npos ? 0 : std::atol(address.c_str() + colon + 1);
    if (port <= 0 || port > 65535) {
      error = "ZRK_TEST_SERVER is not host:port: " + address;
      return nullptr;
    }
    fresh->port_ = static_cast<std::uint16_t>(port);
  } else if (!TestServerPlatform::can_spawn()) {
    skip = true;
    error = "no test server: run under ctest, or through tests/e2e/testserver.py --run -- ...";
    return nullptr;
  } else if (!TestServerPlatform::spawn(*fresh, {}, error)) {
    return nullptr;
  }
  server = std::move(fresh);
  return server.get();
}

std::unique_ptr<TestServer> TestServer::start_private(const std::vector<std::string>& options,
                                                      std::string& error) {
  std::unique_ptr<TestServer> server(TestServerPlatform::create());
  if (!TestServerPlatform::spawn(*server, options, error)) return nullptr;
  return server;
}

TestServer::~TestServer() { TestServerPlatform::stop(*this); }

std::wstring TestServer::base_url() const {
  return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/";
}

std::string TestServer::control(const std::string& method, const std::string& target,
                                const std::string& body) {
  std::string request = method + " /_control/" + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string response, error;
  if (!TestServerPlatform::exchange(port_, request, response, error)) {
    ADD_FAILURE() << "test server control " << target << ": " << error;
    return std::string();
  }
  const std::size_t end = response.find("\r\n\r\n");
  const std::string status_line = response.substr(0, response.find("\r\n"));
  if (end == std::string::npos || status_line.find(" 200 ") == std::string::npos) {
    ADD_FAILURE() << "test server control " << target << ": " << response.substr(0, 300);
    return std::string();
  }
  return response.substr(end + 4);
}

void TestServer::reset() { control("POST", "reset"); }

void TestServer::put_file(const std::string& path, const std::string& data) {
  control("PUT", "files/" + percent_encode(path), data);
}

std::string TestServer::put_blob(const std::string& data) {
  return json_string_member(control("POST", "blob", data), "sha256");
}

void TestServer::add_rule(const std::string& json) { control("POST", "rule", json); }

void TestServer::sign(const std::string& path, const std::string& key) {
  control("POST", "sign?path=" + percent_encode(path) + "&key=" + key);
}

std::vector<LoggedRequest> TestServer::requests() {
  std::vector<LoggedRequest> out;
  std::istringstream text(control("GET", "log?format=text"));
  std::string line;
  bool in_request = false;
  while (std::getline(text, line)) {
    if (line.empty()) {
      in_request = false;
      continue;
    }
    if (!in_request) {
      LoggedRequest r;
      const std::size_t a = line.find(' ');
      const std::size_t b = line.rfind(' ');
      r.method = line.substr(0, a);
      r.path = line.substr(a + 1, b - a - 1);
      r.status = std::atoi(line.c_str() + b + 1);
      out.push_back(r);
      in_request = true;
    } else if (line == "~stalled") {
      out.back().stalled = true;
    } else if (line == "~client_left") {
      out.back().client_left = true;
    } else {
      const std::size_t colon = line.find(": ");
      out.back().headers[line.substr(0, colon)] =
          colon == std::string::npos ? std::string() : line.substr(colon + 2);
    }
  }
  return out;
}

std::uint16_t unused_loopback_port() { return TestServerPlatform::unused_port(); }

bool running_under_wine() { return TestServerPlatform::under_wine(); }

}  // namespace zrk::test
