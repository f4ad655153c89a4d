// The built daemon following the world as it changes: what it reacts to
// and how quickly, with its real 60-second tick (no test period is set, so
// only an event can explain a reaction within seconds), and how it stops.
// The daemon runs in a namespace that plays the host, with a private /tmp,
// from an installed copy of the executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "qos/e2e_common.h"
#include "support/e2e.h"
#include "task/fake_engine.h"

namespace {

using namespace std::chrono_literals;
using support::CountOf;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const std::string kBinary = QOS_BINARY;

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

double millisSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

TEST(Stop, SigtermDuringAPassCancelsTheEngineCallItWaitsFor) {
  support::TestNetns ns{"qs"};
  support::E2eAgent agent{kBinary, ns};
  ASSERT_TRUE(agent.Ok());
  tasktest::FakeEngine engine{agent.Root() + "/engine.sock"};
  ASSERT_TRUE(engine.Ok());
  engine.On("GET /_ping", {200, "OK"});
  // The listing would take a minute to answer: longer than any test waits.
  engine.On("GET /containers/json", {200, "[]", false, "1.41", 60s});
  ASSERT_TRUE(agent.Start({}, {"DOCKER_HOST=" + engine.Host()}));
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& s : engine.Seen())
          if (s.find("/containers/json") != std::string::npos) return true;
        return false;
      },
      10s))
      << agent.Dump();
  auto sent = Clock::now();
  ASSERT_TRUE(agent.Daemon().Signal(SIGTERM));
  EXPECT_EQ(agent.Daemon().Wait(5s), 0) << agent.Dump();
  std::printf("stop during an Engine call: %.0f ms\n", millisSince(sent));
  EXPECT_LT(millisSince(sent), 2000.0);
  EXPECT_THAT(agent.Daemon().Stdout(), HasSubstr("pass cancelled, stage:tasks"));
}

// The daemon shapes wa and wc (compatible mode: tbf roots) and reacts to
// what happens to them; its tick is the real one, a minute.
class ReactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(ns_.AddVeth("wc", "wd"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}, {"wc", 2}}));
    ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1", "2"}, 100, 40}}, {})));
    ASSERT_TRUE(agent_.Start());
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("pass trigger:start")) << agent_.Dump();
    ASSERT_TRUE(waitUntil([&] { return shaped("wa", "100Mbit") && shaped("wc", "100Mbit"); }, 10s))
        << agent_.Dump();
    // the watcher is set up after the first pass
    std::this_thread::sleep_for(300ms);
  }
  bool shaped(const std::string& dev, const std::string& rate) {
    std::string root = e2e::RootQdisc(ns_, dev);
    return root.find("tbf ffee:") != std::string::npos && root.find("rate " + rate) != std::string::npos;
  }
  // How long until dev is shaped at rate again; a negative time when it is not within 2 s.
  double reaction(const std::string& what, const std::string& dev, const std::string& rate,
                  Clock::time_point since) {
    bool ok = waitUntil([&] { return shaped(dev, rate); }, 2s);
    double ms = millisSince(since);
    std::printf("[reaction] %s: %s after %.0f ms\n", what.c_str(), ok ? "shaped" : "NOT shaped", ms);
    return ok ? ms : -1;
  }
  int eventPasses() { return CountOf(agent_.Daemon().Stdout(), "pass trigger:event"); }

  support::TestNetns ns_{"qv"};
  support::E2eAgent agent_{kBinary, ns_};
};

TEST_F(ReactionTest, ARootDeletedByHandIsBackWithinTwoSeconds) {
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    ASSERT_EQ(ns_.Exec({"tc", "qdisc", "del", "dev", "wa", "root"}).status, 0);
    EXPECT_GE(reaction("root deleted by hand", "wa", "100Mbit", t), 0) << agent_.Dump();
    std::this_thread::sleep_for(300ms);
  }
  // a root of another handle put in its place is replaced too
  auto t = Clock::now();
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "wc", "root", "handle", "1:", "pfifo"}).status, 0);
  EXPECT_GE(reaction("root replaced by hand", "wc", "100Mbit", t), 0) << agent_.Dump();
}

TEST_F(ReactionTest, ALineDeletedAndMadeAgainIsShapedWithinTwoSeconds) {
  ASSERT_EQ(ns_.Exec({"ip", "link", "del", "wa"}).status, 0);
  std::this_thread::sleep_for(500ms);
  auto t = Clock::now();
  ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
  EXPECT_GE(reaction("line made again", "wa", "100Mbit", t), 0) << agent_.Dump();
}

TEST_F(ReactionTest, ARequestReplacedByRenameIsAppliedWithinTwoSeconds) {
  auto t = Clock::now();
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1", "2"}, 80, 40}}, {})));
  EXPECT_GE(reaction("request replaced by rename", "wa", "80Mbit", t), 0) << agent_.Dump();
  EXPECT_TRUE(waitUntil([&] { return shaped("wc", "80Mbit"); }, 2s));
}

TEST_F(ReactionTest, AFlappingLineGivesBoundedPassesAndEndsShaped) {
  int before = eventPasses();
  auto t = Clock::now();
  for (int i = 0; i < 10; ++i) {
    ns_.Exec({"ip", "link", "set", "wa", "down"});
    ns_.Exec({"ip", "link", "set", "wa", "up"});
    ns_.Exec({"ip", "link", "del", "wa"});
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    std::this_thread::sleep_until(t + (i + 1) * 200ms);
  }
  double storm = millisSince(t);
  auto end = Clock::now();
  EXPECT_GE(reaction("end of a 20-flap storm", "wa", "100Mbit", end), 0) << agent_.Dump();
  std::this_thread::sleep_for(1s);
  int passes = eventPasses() - before;
  std::printf("[reaction] storm of %.0f ms: %d event passes\n", storm, passes);
  EXPECT_TRUE(agent_.Daemon().Running());
  // one per gathering window at most, and at least the final one
  EXPECT_GE(passes, 1);
  EXPECT_LE(passes, static_cast<int>(storm / 200) + 2) << agent_.Dump();
  EXPECT_TRUE(shaped("wa", "100Mbit"));
}

TEST_F(ReactionTest, TheAgentsOwnWritesAndForeignObjectsStartNoPass) {
  std::this_thread::sleep_for(1s);
  int before = eventPasses();
  // a root on a link that is none of the agent's lines; a qdisc under no root of the agent
  ASSERT_TRUE(ns_.AddVeth("xa", "xb"));
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "xa", "root", "handle", "1:", "pfifo"}).status, 0);
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "wb", "root", "handle", "1:", "pfifo"}).status, 0);
  // a SIGHUP pass that rewrites nothing, and one that rewrites both roots
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("pass trigger:sighup")) << agent_.Dump();
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1", "2"}, 60, 40}}, {})));
  ASSERT_TRUE(waitUntil([&] { return shaped("wa", "60Mbit") && shaped("wc", "60Mbit"); }, 3s));
  std::this_thread::sleep_for(1500ms);
  // the request's rename gave one pass; nothing else did
  EXPECT_EQ(eventPasses() - before, 1) << agent_.Dump();
}

}  // namespace
