// The watcher in a namespace of its own, against the real kernel: the
// agent's own traffic-control changes are told from another program's by
// the port id their notifications carry, not by when they arrive, and a
// WAN-line namespace watched for the first time asks for one more pass.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/watch.h"
#include "qdisc/qdisc.h"
#include "support/in_netns.h"
#include "support/support.h"

namespace {

using Clock = std::chrono::steady_clock;

// No Engine: its events are not what these tests look at.
void noEngine() { ::setenv("DOCKER_HOST", "unix:///nonexistent-qos-engine/docker.sock", 1); }

errors::Error setRoot(int pid, const std::string& line, uint64_t ceil) {
  return qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, pid, false, line, 0, ceil, ceil / 2, {});
}

// The kernel reports a new link's carrier up to a second later: the test
// starts once that notification is read.
void settle(app::Watcher& w, const app::WatchView& view) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  (void)w.Update(view);
}

bool foreignRoot(const support::TestNetns& ns, const std::string& dev) {
  return ns.Exec({"tc", "qdisc", "replace", "dev", dev, "root", "handle", "ffee:", "tbf", "rate", "5mbit", "burst",
                  "10k", "latency", "50ms"})
             .status == 0;
}

TEST(Watcher, TheAgentsOwnChangesStartNoPassAndAForeignChangeDoesWheneverItComes) {
  noEngine();
  support::TestNetns ns{"qw"};
  ASSERT_TRUE(ns.AddVeth("wa", "wb"));
  ASSERT_TRUE(support::RunInNetns(ns.Path(), [&] {
    app::Watcher w;
    const app::WatchView view{{"wa"}, {}, {}};
    settle(w, view);

    // a pass makes the root, replaces it and deletes it: all its own
    ASSERT_FALSE(setRoot(0, "wa", 12'500'000));
    ASSERT_FALSE(setRoot(0, "wa", 10'000'000));
    ASSERT_FALSE(qdisc::ClearQdisc(0, "wa", 0));
    ASSERT_FALSE(setRoot(0, "wa", 12'500'000));
    EXPECT_FALSE(w.Update(view)) << "the agent's own changes";

    // another program replaces the root while a pass runs; the pass then
    // writes a root of its own
    ASSERT_TRUE(foreignRoot(ns, "wa"));
    ASSERT_FALSE(setRoot(0, "wa", 10'000'000));
    EXPECT_TRUE(w.Update(view)) << "a foreign change during a pass";

    // between passes
    ASSERT_TRUE(foreignRoot(ns, "wa"));
    EXPECT_TRUE(w.Serve(Clock::now())) << "a foreign change between passes";
    ASSERT_EQ(ns.Exec({"tc", "qdisc", "del", "dev", "wa", "root"}).status, 0);
    EXPECT_TRUE(w.Serve(Clock::now())) << "a foreign delete";
    // what the agent noted in one pass is forgotten by the next: its port
    // may be another program's by then
    EXPECT_FALSE(w.Serve(Clock::now()));
    EXPECT_FALSE(w.Update(view));
  }));
}

TEST(Watcher, ANamespaceWatchedForTheFirstTimeAsksForOneMorePass) {
  noEngine();
  support::TestNetns host{"qw"};
  support::TestNetns wan{"qw"};
  ASSERT_TRUE(wan.AddVeth("wl0", "wl1"));
  const int64_t pid = wan.Pid();
  ASSERT_TRUE(support::RunInNetns(host.Path(), [&] {
    app::Watcher w;
    const app::WatchView none{{"wl0"}, {}, {}};
    const app::WatchView found{{"wl0"}, {pid}, {}};
    settle(w, none);
    // the pass that found the namespace changed nothing; what changed there
    // before its socket was open is looked at by one more pass
    EXPECT_TRUE(w.Update(found));
    EXPECT_FALSE(w.Update(found)) << "watched already";

    // from now on its changes are seen as they happen
    ASSERT_EQ(wan.Exec({"ip", "link", "set", "wl0", "down"}).status, 0);
    EXPECT_TRUE(w.Serve(Clock::now()));
    ASSERT_TRUE(foreignRoot(wan, "wl0"));
    EXPECT_TRUE(w.Serve(Clock::now()));
    // the agent's own change in it is its own
    ASSERT_FALSE(setRoot(static_cast<int>(pid), "wl0", 12'500'000));
    EXPECT_FALSE(w.Update(found));

    // gone from the view: no longer watched; back: watched anew, one more pass
    EXPECT_FALSE(w.Update(none));
    ASSERT_TRUE(foreignRoot(wan, "wl0"));
    EXPECT_FALSE(w.Serve(Clock::now()));
    EXPECT_TRUE(w.Update(found));
  }));
}

}  // namespace
