// The agent's own traffic-control changes come back as notifications that
// carry the port id of the socket that sent them; another program's change
// carries that program's port. What a watcher reads in a namespace tells the
// two apart by port, whenever the change arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ns/ns.h"
#include "qdisc/qdisc.h"
#include "support/support.h"
#include "tc/tc.h"
#include "util/util.h"

namespace {

constexpr uint32_t kRoot = 0xFFEE0000;

struct Seen {
  util::RtnlEvent::Kind what;
  bool deleted;
  bool own;
};

// The root notifications pending on m, each with whether it is the agent's own.
std::vector<Seen> rootEvents(util::RtnlMonitor& m) {
  std::vector<Seen> out;
  EXPECT_FALSE(m.Drain([&](const util::RtnlEvent& ev) {
    if (ev.What != util::RtnlEvent::Qdisc || ev.Handle != kRoot) return;
    out.push_back({ev.What, ev.Deleted, tc::IsOwnPort(ev.NetNSInode, ev.PortId)});
  }));
  return out;
}

class OwnPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.AddVeth("oa", "ob"));
    auto m = util::RtnlMonitor::OpenInNetPid(ns_.Pid());
    ASSERT_TRUE(m) << m.error().Message();
    monitor_ = std::move(*m);
    EXPECT_NE(monitor_->NetNSInode(), 0u);
    tc::ForgetOwnPorts();
    tc::RememberOwnPorts(true);
  }
  void TearDown() override {
    tc::RememberOwnPorts(false);
    tc::ForgetOwnPorts();
  }
  errors::Error setRoot(uint64_t ceil) {
    return qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, ns_.Pid(), false, "oa", 0, ceil, ceil / 2, {});
  }

  support::TestNetns ns_{"qo"};
  std::unique_ptr<util::RtnlMonitor> monitor_;
};

TEST_F(OwnPorts, TheAgentsChangesAreItsOwnAndAForeignChangeIsNot) {
  // the agent's root, made and then replaced
  ASSERT_FALSE(setRoot(12'500'000));
  ASSERT_FALSE(setRoot(10'000'000));
  auto own = rootEvents(*monitor_);
  ASSERT_FALSE(own.empty());
  for (const auto& s : own) EXPECT_TRUE(s.own) << "deleted:" << s.deleted;

  // another program replaces and deletes the same root, its handle and all
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "oa", "root", "handle", "ffee:", "tbf", "rate", "5mbit",
                      "burst", "10k", "latency", "50ms"})
                .status,
            0);
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "del", "dev", "oa", "root"}).status, 0);
  auto foreign = rootEvents(*monitor_);
  ASSERT_GE(foreign.size(), 2u);
  for (const auto& s : foreign) EXPECT_FALSE(s.own) << "deleted:" << s.deleted;

  // the agent's delete is its own too
  ASSERT_FALSE(setRoot(12'500'000));
  ASSERT_FALSE(qdisc::ClearQdisc(ns_.Pid(), "oa", 0));
  auto cleared = rootEvents(*monitor_);
  ASSERT_GE(cleared.size(), 2u);
  EXPECT_TRUE(cleared.back().deleted);
  for (const auto& s : cleared) EXPECT_TRUE(s.own) << "deleted:" << s.deleted;
}

TEST_F(OwnPorts, ForgottenOrNeverRememberedPortsAreNoLongerOwn) {
  ASSERT_FALSE(setRoot(12'500'000));
  std::vector<util::RtnlEvent> events;
  ASSERT_FALSE(monitor_->Drain([&](const util::RtnlEvent& ev) {
    if (ev.What == util::RtnlEvent::Qdisc && ev.Handle == kRoot) events.push_back(ev);
  }));
  ASSERT_FALSE(events.empty());
  const util::RtnlEvent ev = events.back();
  EXPECT_TRUE(tc::IsOwnPort(ev.NetNSInode, ev.PortId));
  // the same port in another namespace is another socket
  EXPECT_FALSE(tc::IsOwnPort(ev.NetNSInode + 1, ev.PortId));
  // the kernel's own notifications carry port 0
  EXPECT_FALSE(tc::IsOwnPort(ev.NetNSInode, 0));
  tc::ForgetOwnPorts();
  EXPECT_FALSE(tc::IsOwnPort(ev.NetNSInode, ev.PortId));

  // nothing is noted while remembering is off
  tc::RememberOwnPorts(false);
  ASSERT_FALSE(setRoot(10'000'000));
  auto unnoted = rootEvents(*monitor_);
  ASSERT_FALSE(unnoted.empty());
  for (const auto& s : unnoted) EXPECT_FALSE(s.own);
}

}  // namespace
