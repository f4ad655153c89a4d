// SIGTERM in the middle of a pass that waits on the world outside: an
// iptables that never returns, an Engine that sits on its answer. The daemon
// ends the wait, exits within seconds and leaves the kernel as it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/daemon.h"
#include "support/e2e.h"
#include "support/iptables_standin.h"
#include "support/standin.h"
#include "task/fake_engine.h"

namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const std::string kBinary = QOS_BINARY;
constexpr uint32_t kRoot = 0xFFEE0000;
constexpr auto kServed = std::chrono::seconds(5);

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}}));
    ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}}, {{"appA"}, {}, {}, {}})));
    agent_.KeepVisible(kernel_.Dir());
  }
  bool start(std::vector<std::string> env = {}) {
    std::vector<std::string> all = kernel_.Env(true);
    all.insert(all.end(), env.begin(), env.end());
    return agent_.Start({}, all);
  }
  // Sends SIGTERM and returns how long the daemon took to end with status 0.
  Clock::duration stopTime() {
    auto t0 = Clock::now();
    EXPECT_TRUE(agent_.Daemon().Signal(SIGTERM));
    auto status = agent_.Daemon().Wait(std::chrono::seconds(60));
    auto took = Clock::now() - t0;
    EXPECT_EQ(status, 0) << agent_.Dump();
    EXPECT_THAT(agent_.Daemon().Stdout(), HasSubstr("recv SIGTERM/SIGINT, exit now")) << agent_.Dump();
    return took;
  }
  bool rootOnWa() {
    auto s = kernel_.State(ns_.Path());
    auto it = s.links.find(ns_.IfIndex("wa"));
    return it != s.links.end() && it->second.root.handle == kRoot;
  }

  support::TestNetns ns_{"qx"};
  standin::Kernel kernel_;
  support::E2eAgent agent_{kBinary, ns_};
};

TEST_F(StopTest, AnIptablesThatNeverReturnsIsEndedBySigterm) {
  support::IptablesStandIn iptables("iptables v1.8.9 (legacy)");
  iptables.SetHang();
  agent_.KeepVisible(iptables.Dir());
  ASSERT_TRUE(start());
  ASSERT_TRUE(support::WaitUntil([&] { return !iptables.Calls().empty(); }, std::chrono::seconds(20)))
      << agent_.Dump();
  // the line was shaped before the rules step hung
  ASSERT_TRUE(rootOnWa()) << agent_.Dump();
  auto calls = iptables.Calls();
  // The pass starts by reading the tables, which takes no lock option.
  EXPECT_EQ(calls.back().program, "iptables-save");
  EXPECT_EQ(calls.back().args, (std::vector<std::string>{"-t", "mangle"}));
  auto took = stopTime();
  EXPECT_LT(took, kServed) << agent_.Dump();
  EXPECT_TRUE(rootOnWa()) << "the kernel is left as it is";
  int helper = iptables.HelperPid();
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(support::WaitUntil([&] { return ::kill(helper, 0) != 0; })) << "iptables' helper outlived it";
  EXPECT_EQ(iptables.Calls().size(), calls.size()) << "a command was started after SIGTERM";
}

TEST_F(StopTest, AnEngineThatSitsOnItsAnswerIsLeftBySigterm) {
  // the daemon has a /tmp of its own: the socket's folder is shown to it
  char tmpl[] = "/tmp/qos-stalled-engine-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  struct Remove {
    std::string d;
    ~Remove() { ::rmdir(d.c_str()); }
  } remove{dir};
  tasktest::FakeEngine engine(dir + "/engine.sock");
  ASSERT_TRUE(engine.Ok());
  agent_.KeepVisible(dir);
  tasktest::FakeAnswer stalled{200, "[]"};
  stalled.delay = std::chrono::seconds(120);
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", stalled);
  ASSERT_TRUE(start({"DOCKER_HOST=" + engine.Host()}));
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        for (const auto& s : engine.Seen())
          if (s.find("/containers/json") != std::string::npos) return true;
        return false;
      },
      std::chrono::seconds(20)))
      << agent_.Dump();
  auto took = stopTime();
  EXPECT_LT(took, kServed) << agent_.Dump();
}

}  // namespace
