// The daemon's loop, signal queue and ticker, in this process: real signals
// sent to ourselves, passes that take as long as a test needs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "app/loop.h"
#include "logger/logger.h"

namespace {

using namespace std::chrono_literals;
using app::Event;

// Events from a list; Stop once the list is used up.
class ScriptedEvents : public app::EventSource {
 public:
  explicit ScriptedEvents(std::deque<Event> events) : events_(std::move(events)) {}
  Event Next() override {
    if (events_.empty()) return Event::Stop;
    Event e = events_.front();
    events_.pop_front();
    return e;
  }

 private:
  std::deque<Event> events_;
};

TEST(RunLoop, ServesEachEventAndEndsAtStop) {
  std::vector<bool> passes;
  auto pass = [&](qos::PassTrigger t) -> errors::Error {
    passes.push_back(t != qos::PassTrigger::Tick);
    return errors::New("a pass logs its own failures");
  };
  logger::logLevel.store(logger::kInfo);
  ScriptedEvents events(
      {Event::Tick, Event::Reload, Event::DebugLevel, Event::Tick, Event::Stop, Event::Reload});
  app::RunLoop(events, pass);
  EXPECT_EQ(passes, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(logger::logLevel.load(), logger::kDebug);
  logger::logLevel.store(logger::kInfo);
}

// Every signal goes through the process's real delivery. The queue is
// drained the way the daemon drains it: until nothing is pending.
std::vector<Event> drain(app::SignalQueue& q) {
  std::vector<Event> out;
  while (auto e = q.Take()) {
    out.push_back(*e);
    if (*e == Event::Stop) break;
  }
  return out;
}

TEST(SignalQueue, StopSurvivesAFloodOfSighupsAndIsServedFirst) {
  app::SignalQueue q;
  ASSERT_FALSE(q.Subscribe());
  for (int i = 0; i < 1000; ++i) ::kill(::getpid(), SIGHUP);
  ::kill(::getpid(), SIGTERM);
  auto events = drain(q);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Event::Stop);
}

TEST(SignalQueue, SighupsBeyondTheRoomMergeIntoThePendingOnes) {
  app::SignalQueue q;
  ASSERT_FALSE(q.Subscribe());
  for (int i = 0; i < 1000; ++i) ::kill(::getpid(), SIGHUP);
  auto events = drain(q);
  EXPECT_EQ(events.size(), static_cast<size_t>(app::SignalQueue::kSignalRoom));
  for (Event e : events) EXPECT_EQ(e, Event::Reload);
  EXPECT_FALSE(q.Take());
}

TEST(SignalQueue, SighupsTakenOneByOneAreEachServedAndSigusrOneMerges) {
  app::SignalQueue q;
  ASSERT_FALSE(q.Subscribe());
  for (int i = 0; i < 3; ++i) {
    ::kill(::getpid(), SIGHUP);
    EXPECT_EQ(drain(q), std::vector<Event>{Event::Reload}) << i;
  }
  ::kill(::getpid(), SIGUSR1);
  ::kill(::getpid(), SIGUSR1);
  ::kill(::getpid(), SIGHUP);
  // the level is raised before the pass the SIGHUP asks for
  EXPECT_EQ(drain(q), (std::vector<Event>{Event::DebugLevel, Event::Reload}));
}

// The loop as the daemon runs it, with passes that last 200 ms.
struct SlowPasses {
  std::atomic<int> forced{0};
  std::atomic<int> unforced{0};
  std::atomic<bool> inPass{false};
  app::PassFn Fn() {
    return [this](qos::PassTrigger t) -> errors::Error {
      bool force = t != qos::PassTrigger::Tick;
      inPass = true;
      std::this_thread::sleep_for(200ms);
      (force ? forced : unforced)++;
      inPass = false;
      return {};
    };
  }
};

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 5s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(DaemonEvents, SigtermDuringAPassEndsTheLoopRightAfterIt) {
  app::SignalQueue q;
  ASSERT_FALSE(q.Subscribe());
  app::Ticker ticker;  // never started: no ticks
  app::DaemonEvents events(q, ticker);
  SlowPasses passes;
  std::thread loop([&] { app::RunLoop(events, passes.Fn()); });
  ::kill(::getpid(), SIGHUP);
  ASSERT_TRUE(waitUntil([&] { return passes.inPass.load(); }));
  for (int i = 0; i < 5; ++i) ::kill(::getpid(), SIGHUP);
  ::kill(::getpid(), SIGTERM);
  auto sent = std::chrono::steady_clock::now();
  loop.join();
  // the pass under way finished; the SIGHUPs queued behind the stop did not run
  EXPECT_EQ(passes.forced.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
}

TEST(DaemonEvents, TicksDuringAPassCollapseIntoOne) {
  app::SignalQueue q;
  ASSERT_FALSE(q.Subscribe());
  app::Ticker ticker;
  ASSERT_FALSE(ticker.Start(20ms));
  app::DaemonEvents events(q, ticker);
  SlowPasses passes;
  std::thread loop([&] { app::RunLoop(events, passes.Fn()); });
  ASSERT_TRUE(waitUntil([&] { return passes.unforced.load() >= 3; }));
  ::kill(::getpid(), SIGTERM);
  loop.join();
  // some 50 ticks fell due in those 600 ms or more; each pass served one
  EXPECT_LE(passes.unforced.load(), 4);
  EXPECT_EQ(passes.forced.load(), 0);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// A storm: an event every 10 ms for the given time, the loop taking each
// due pass at once (a pass that takes no time). Returns the passes and
// when the last one ran.
std::pair<int, Clock::time_point> storm(app::Coalescer& c, Clock::time_point t0, std::chrono::milliseconds length) {
  int passes = 0;
  Clock::time_point last{};
  for (auto t = t0; t < t0 + length + 120s; t += 10ms) {
    if (t < t0 + length) c.Note(t);
    if (c.Take(t)) {
      ++passes;
      last = t;
    }
  }
  return {passes, last};
}

TEST(Coalescer, EventsWithinTheWindowGiveOnePassAfterIt) {
  auto t0 = Clock::now();
  app::Coalescer c(t0);
  c.Note(t0);
  c.Note(t0 + 50ms);
  EXPECT_FALSE(c.Take(t0 + 150ms));
  EXPECT_TRUE(c.Take(t0 + app::Coalescer::kGather));
  EXPECT_FALSE(c.Take(t0 + 1s));  // nothing is pending any more
  EXPECT_FALSE(c.Due().has_value());
}

TEST(Coalescer, AStormGivesBoundedPassesAndAFinalOneAfterItsLastEvent) {
  struct Case {
    std::chrono::milliseconds length;
    int most;
  };
  // one per window within the budget; beyond it one per refill
  for (const Case& c : {Case{2s, 2000 / 200 + 1}, Case{60s, app::Coalescer::kBurst + 60 / static_cast<int>(app::Coalescer::kRefill.count()) + 1}}) {
    auto t0 = Clock::now();
    app::Coalescer co(t0);
    auto [passes, last] = storm(co, t0, c.length);
    EXPECT_LE(passes, c.most) << c.length.count();
    EXPECT_GE(passes, 2) << c.length.count();
    EXPECT_GE(last, t0 + c.length) << "no pass after the storm's last event";
  }
}

}  // namespace

namespace {

TEST(Watcher, OnlyWhatConcernsTheAgentCounts) {
  app::Watcher w;
  (void)w.Update({{"wa"}, {}, {"/etc/qos/conf/qos-config-raw.json", "/tmp/multidialstatus.json"}});
  using E = util::RtnlEvent;
  auto ev = [](E::Kind k, bool del, std::string name, uint32_t handle, uint32_t parent, uint8_t dst = 0) {
    E e;
    e.What = k;
    e.Deleted = del;
    e.IfName = std::move(name);
    e.Handle = handle;
    e.Parent = parent;
    e.DstLen = dst;
    e.Table = 254;
    return e;
  };
  auto from = [](E e, uint32_t port) {
    e.PortId = port;
    return e;
  };
  struct Case {
    const char* what;
    E event;
    bool concerns;
  };
  // Whether a change is the agent's own is told by its port (see
  // watch_netns_test); no port here was noted as the agent's.
  const Case cases[] = {
      {"notifications lost", E{}, true},
      {"its line goes", ev(E::Link, true, "wa", 0, 0), true},
      {"another link changes", ev(E::Link, false, "xa", 0, 0), false},
      {"its root deleted", ev(E::Qdisc, true, "", 0xFFEE0000, 0xFFFFFFFF), true},
      {"its root deleted by the kernel", from(ev(E::Qdisc, true, "", 0xFFEE0000, 0xFFFFFFFF), 0), true},
      {"its root made by another program", from(ev(E::Qdisc, false, "", 0xFFEE0000, 0xFFFFFFFF), 4242), true},
      {"another program's root", ev(E::Qdisc, true, "", 0x10000, 0xFFFFFFFF), false},
      {"a classifier on its root deleted", ev(E::Filter, true, "", 0, 0xFFEE0000), true},
      {"a classifier on its root made by another program", from(ev(E::Filter, false, "", 0x100, 0xFFEE0000), 4242),
       true},
      {"a default route", ev(E::Route, false, "", 0, 0, 0), true},
      {"another route", ev(E::Route, false, "", 0, 0, 24), false},
  };
  for (const Case& c : cases) EXPECT_EQ(w.Concerns(c.event), c.concerns) << c.what;

  EXPECT_TRUE(w.Concerns("/etc/qos/conf", "qos-config-raw.json"));
  EXPECT_TRUE(w.Concerns("/tmp", "multidialstatus.json"));
  EXPECT_FALSE(w.Concerns("/tmp", "qos-status.json"));  // its own status file
  EXPECT_FALSE(w.Concerns("/etc/qos/conf", "qos-config-raw.json.tmp"));
  EXPECT_TRUE(w.Concerns("/tmp", ""));  // the folder went away, or the queue overflowed
}

}  // namespace
