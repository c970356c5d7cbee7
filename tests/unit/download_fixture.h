// An EngineTest whose Updater talks to the shared test server, with its
// retry waits recorded on a FakeClock instead of slept, for the blob and
// parallel download tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "fake_clock.h"
#include "test_server.h"

namespace zrk::test {

class DownloadEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ZRK_REQUIRE_TEST_SERVER(server);
    options.base_url = server->base_url();
    clock.attach(settings);
    new_run();
  }

  // A fresh Updater over the same folder, its session open, as a new run of
  // the launcher would have.
  void new_run() {
    make_updater();
    std::string error;
    ASSERT_TRUE(updater().http().open(L"ZRKLauncher/1.0.0", error)) << error;
  }

  // Adds a fault rule of the test server for the blob's requests.
  void rule(const std::string& digest, const std::string& knobs) {
    server->add_rule("{\"path\":\"/files/" + digest + "\"," + knobs + "}");
  }

  // Range headers of the blob's requests, oldest first ("" if none).
  std::vector<std::string> ranges(const std::string& digest) {
    std::vector<std::string> out;
    for (const LoggedRequest& r : server->requests()) {
      if (r.path != "/files/" + digest) continue;
      std::string range;
      for (const auto& [name, value] : r.headers) {
        if (name == "Range" || name == "range") range = value;
      }
      out.push_back(range);
    }
    return out;
  }

  TestServer* server = nullptr;
  FakeClock clock;
};

}  // namespace zrk::test
