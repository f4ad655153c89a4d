// The built daemon with -compat htb against the real Engine: a container on
// Docker's default bridge, whose net_cls id is 0 as on a stock host, is
// marked by its address as its packets come off the bridge, and its rule
// follows the address when the container restarts. The daemon runs in a
// test namespace, so its rules are written there and never in the host's
// own tables; a rule naming "docker0" needs no such link to be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/docker.h"
#include "support/e2e.h"
#include "support/standin.h"

namespace {

using support::CountOf;
using ::testing::HasSubstr;

const std::string kBinary = QOS_BINARY;

class BridgeDockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(support::DockerAvailable(&why)) << why;
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}}));
    agent_.KeepVisible(kernel_.Dir());
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  // The "-S" lines of the bridge chain in the daemon's namespace.
  std::vector<std::string> bridgeRules(bool v6 = false) {
    auto r = ns_.Exec({v6 ? "ip6tables" : "iptables", "-t", "mangle", "-S", "QoS_BR"});
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = r.out.find('\n', start)) != std::string::npos; start = lf + 1) {
      std::string l = r.out.substr(start, lf - start);
      if (l.rfind("-A ", 0) == 0) lines.push_back(l);
    }
    return lines;
  }
  std::string addressOf(const support::DockerContainer& c) {
    auto r = support::Run({support::DockerCli(), "inspect", "-f", "{{.NetworkSettings.Networks.bridge.IPAddress}}",
                           c.Id()});
    std::string a = r.out;
    while (!a.empty() && (a.back() == '\n' || a.back() == ' ')) a.pop_back();
    return a;
  }
  // Waits until the bridge chain holds exactly want (the Engine's events start the passes).
  bool rulesBecome(const std::vector<std::string>& want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (bridgeRules() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Destruction in reverse: the daemon ends before the containers go.
  support::TestNetns ns_{"qbr"};
  standin::Kernel kernel_;
  std::vector<std::unique_ptr<support::DockerContainer>> containers_;
  support::E2eAgent agent_{kBinary, ns_};
};

std::string ruleFor(const std::string& addr, const std::string& appId, uint32_t mark) {
  return "-A QoS_BR -s " + addr + "/32 -i docker0 -m comment --comment 12-" + appId.substr(0, 8) +
         " -j MARK --set-xmark " + fmt::format("0x{:x}/0xff00", mark);
}

TEST_F(BridgeDockerTest, BridgedContainerIsMarkedByItsAddressAndTheRuleFollowsARestart) {
  const std::string app = support::RandomAppId();
  containers_.push_back(std::make_unique<support::DockerContainer>(
      support::ContainerSpec(fmt::format("12_br{}_{}", ::getpid(), app))));
  auto& c = *containers_.back();
  ASSERT_TRUE(c.Ok()) << c.Error();
  std::string first = addressOf(c);
  ASSERT_FALSE(first.empty());

  // app High: mark 0x100
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 50}}, {{app}, {}, {}, {}})));
  std::vector<std::string> env = kernel_.ClassifierEnv();
  env.push_back("QOS_TEST_TICK_MS=150");
  env.push_back("DOCKER_HOST=unix:///var/run/docker.sock");
  ASSERT_TRUE(agent_.Start({"-compat", "htb"}, env));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 1, std::chrono::seconds(30))) << agent_.Dump();
  ASSERT_TRUE(rulesBecome({ruleFor(first, app, 0x100)})) << ::testing::PrintToString(bridgeRules()) << out();
  EXPECT_THAT(out(), HasSubstr("match:bridge:[docker0:" + first + "/32]"));
  EXPECT_THAT(out(), HasSubstr("cgroup world, v1:"));
  EXPECT_THAT(out(), HasSubstr("add qos fw filter, line:wa, netns:0, fw 0x100/0xff00"));

  // A restart while another container takes the old address: the rule
  // follows the new one, the old one is gone.
  ASSERT_EQ(support::Run({support::DockerCli(), "stop", "-t", "0", c.Id()}).status, 0);
  containers_.push_back(std::make_unique<support::DockerContainer>(
      support::ContainerSpec(fmt::format("qos-test-filler-{}", ::getpid()))));
  ASSERT_TRUE(containers_.back()->Ok()) << containers_.back()->Error();
  ASSERT_EQ(support::Run({support::DockerCli(), "start", c.Id()}).status, 0);
  std::string second = addressOf(c);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_TRUE(rulesBecome({ruleFor(second, app, 0x100)})) << ::testing::PrintToString(bridgeRules()) << out();

  // A plain restart: whatever address it gets is the one marked.
  ASSERT_EQ(support::Run({support::DockerCli(), "restart", "-t", "0", c.Id()}).status, 0);
  std::string third = addressOf(c);
  EXPECT_TRUE(rulesBecome({ruleFor(third, app, 0x100)})) << ::testing::PrintToString(bridgeRules()) << out();
  // The default bridge has no IPv6 here: no IPv6 rule.
  EXPECT_TRUE(bridgeRules(true).empty());
}

}  // namespace
