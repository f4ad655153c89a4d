// -top of the built executable on a real htb line in a throwaway namespace:
// on a pipe one snapshot per interval, on a terminal (tmux) one screen
// redrawn in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qos/e2e_common.h"
#include "support/daemon.h"
#include "support/support.h"

namespace {

using support::CountOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string kBinary = QOS_BINARY;

const std::string kTopHeader =
    "        LINE      CLASS      KIND  PRIORITY  SLOT          RATE       DROPS   OVERLIMIT     BACKLOG\n"
    "------------  ---------  --------  --------  ----  ------------  ----------  ----------  ----------\n";

// A line with an htb root ffee:0 and its Mid class ffee:2, where unclassified
// traffic goes.
class TopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_.Exec({"sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"});
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    for (std::vector<std::string> cmd :
         {std::vector<std::string>{"tc", "qdisc", "add", "dev", "wa", "root", "handle", "ffee:", "htb",
                                   "default", "2"},
          std::vector<std::string>{"tc", "class", "add", "dev", "wa", "parent", "ffee:", "classid", "ffee:2",
                                   "htb", "rate", "10mbit"}}) {
      auto r = ns_.Exec(cmd);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  support::TestNetns ns_{"qp"};
};

TEST_F(TopTest, OnAPipeEachIntervalPrintsASnapshotWithRates) {
  support::Daemon top("ip");
  ASSERT_TRUE(
      top.Start({"netns", "exec", ns_.Name(), kBinary, "-top", "-line", "wa,nope", "-interval", "1"}));
  ASSERT_TRUE(top.WaitForStdout("qos -top, netns:0, every 1s, ")) << top.Stderr();
  ASSERT_GT(e2e::SendFrames(ns_, "wa", 20), 0);
  ASSERT_TRUE(top.WaitForStdout("qos -top, netns:0, every 1s, ", 2)) << top.Stdout();
  top.Stop();
  std::string out = top.Stdout();
  EXPECT_EQ(CountOf(out, kTopHeader), CountOf(out, "qos -top, ")) << out;
  // no terminal controls on a pipe, a blank line after each snapshot
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_THAT(out, HasSubstr("\n\nqos -top, "));
  // the first snapshot has no rates yet; the second has the frames' rate
  auto second = out.find("qos -top, ", 1);
  ASSERT_NE(second, std::string::npos);
  std::string first = out.substr(0, second), next = out.substr(second);
  EXPECT_THAT(first,
              HasSubstr("          wa     ffee:0       htb                             -           0"));
  EXPECT_THAT(first,
              HasSubstr("          wa     ffee:2       htb       mid                   -           0"));
  EXPECT_THAT(first, HasSubstr("        nope  err:interface index invalid\n"));
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(next, m, std::regex(R"(\n +wa +ffee:2 +htb +mid +([0-9.]+)KB/s +0 +\d+ +\d+\n)")))
      << next;
  EXPECT_GT(std::stod(m[1]), 0) << next;
}

// The tmux server of one test, on its own socket; killed with the test.
class Tmux {
 public:
  Tmux() : socket_("qos-top-" + std::to_string(::getpid())) {}
  ~Tmux() { (void)support::Run({"tmux", "-L", socket_, "kill-server"}); }
  support::CommandResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return support::Run(args);
  }

 private:
  std::string socket_;
};

TEST_F(TopTest, OnATerminalTheSnapshotIsRedrawnInPlace) {
  // scripts/setup.sh installs tmux; the test guests do not have it
  if (support::Run({"tmux", "-V"}).status != 0) GTEST_SKIP() << "no tmux";
  Tmux tmux;
  std::string command = "ip netns exec " + ns_.Name() + " " + kBinary + " -top -line wa -interval 1";
  auto r = tmux.Run({"new-session", "-d", "-s", "top", "-x", "120", "-y", "20", command});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string screen;
  // the third snapshot: two redraws happened
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        screen = tmux.Run({"capture-pane", "-p", "-t", "top"}).out;
        return screen.find("0.00KB/s") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << screen;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  screen = tmux.Run({"capture-pane", "-p", "-t", "top"}).out;
  EXPECT_EQ(CountOf(screen, "qos -top, netns:0, every 1s, "), 1) << screen;
  EXPECT_EQ(screen.find("qos -top, "), 0u) << screen;
  EXPECT_EQ(CountOf(screen, kTopHeader), 1) << screen;
  EXPECT_THAT(screen,
              HasSubstr("          wa     ffee:2       htb       mid            0.00KB/s           0"));
  // still running: -top ends only when told
  EXPECT_EQ(tmux.Run({"has-session", "-t", "top"}).status, 0);
}

}  // namespace
