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

}  // namespace
