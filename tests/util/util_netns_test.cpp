/*
 * Runs the interface, link and default-route functions of util against the real kernel, inside
 * throwaway network namespaces. The route and link tests enter the namespace through
 * ns::RunInNetNSPid, whose callback returns an errors::Error; the route tests carry their findings
 * out in captured variables and check them after the call. The lookups by PID are called from
 * outside and take the namespace's PID as an argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ns/ns.h"
#include "support/support.h"
#include "util/util.h"

namespace {

// Runs argv in the namespace and fails the test when it does not succeed.
void mustExec(const support::TestNetns& tn, const std::vector<std::string>& argv) {
  auto r = tn.Exec(argv);
  // A fatal assertion returns from this helper only, so the caller goes on with its next command.
  // When several commands fail in a row, the first message is the one to read.
  ASSERT_EQ(r.status, 0) << fmt::format("{}: {}", fmt::join(argv, " "), r.err);
}

// Sorts the names so that comparisons don't depend on the order of the routes. On the way it
// checks that a line taken from the route table has no line id (-1) and no namespace inode (0).
std::vector<std::string> names(const std::vector<util::LineInfo>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    EXPECT_EQ(l.LineId, -1) << l.Line;
    EXPECT_EQ(l.NetNSInode, 0) << l.Line;
    out.push_back(l.Line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A namespace whose main table holds the default routes of every case:
//   wa0: two IPv4 default routes with gateways      -> one line
//   wb0: default route without gateway (broadcast)  -> none
//   wt0: point-to-point, default route w/o gateway  -> line
//   lo:  default route                              -> none
//   wc0: default route with gateway, other table    -> none
//   wd0: IPv6 default route with gateway            -> none
//   we0: plain route with gateway (not default)     -> none
class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tn.AddVeth("wa0", "wa1"));
    ASSERT_TRUE(tn.AddVeth("wb0", "wb1"));
    ASSERT_TRUE(tn.AddVeth("wc0", "wc1"));
    ASSERT_TRUE(tn.AddVeth("wd0", "wd1"));
    ASSERT_TRUE(tn.AddVeth("we0", "we1"));
    // A tun device is point-to-point, while veth ends are broadcast devices; that difference
    // decides whether a default route without gateway counts.
    mustExec(tn, {"ip", "tuntap", "add", "dev", "wt0", "mode", "tun"});
    mustExec(tn, {"ip", "link", "set", "wt0", "up"});
    // The addresses must come before the routes: the kernel refuses a gateway that it can't reach
    // through a connected subnet.
    mustExec(tn, {"ip", "addr", "add", "10.61.0.1/24", "dev", "wa0"});
    mustExec(tn, {"ip", "addr", "add", "10.62.0.1/24", "dev", "wc0"});
    mustExec(tn, {"ip", "addr", "add", "10.63.0.1/24", "dev", "we0"});
    // Without nodad the address would stay tentative until duplicate address detection ends.
    mustExec(tn, {"ip", "-6", "addr", "add", "fd00:64::1/64", "dev", "wd0", "nodad"});
    // Default routes in one table need different metrics here, since "ip route add" refuses a
    // second one with the same metric. The two on wa0 must still give a single line.
    mustExec(tn, {"ip", "route", "add", "default", "via", "10.61.0.2", "dev", "wa0", "metric", "5"});
    mustExec(tn, {"ip", "route", "add", "default", "via", "10.61.0.3", "dev", "wa0", "metric", "6"});
    mustExec(tn, {"ip", "route", "add", "default", "dev", "wb0", "metric", "10"});
    mustExec(tn, {"ip", "route", "add", "default", "dev", "wt0", "metric", "20"});
    mustExec(tn, {"ip", "route", "add", "default", "dev", "lo", "metric", "30"});
    mustExec(tn, {"ip", "route", "add", "default", "via", "10.62.0.2", "dev", "wc0", "table", "100"});
    mustExec(tn, {"ip", "-6", "route", "add", "default", "via", "fd00:64::2", "dev", "wd0"});
    mustExec(tn, {"ip", "route", "add", "192.0.2.0/24", "via", "10.63.0.2", "dev", "we0"});
  }

  support::TestNetns tn;
};

TEST_F(RouteTableTest, TakesIPv4DefaultRoutesWithGatewayOrPointToPoint) {
  std::vector<util::LineInfo> lines;
  auto err = ns::RunInNetNSPid(tn.Pid(), [&] {
    auto r = util::detail::getWanNamesFromSystemRouteTable();
    if (!r.has_value()) return r.error();
    lines = *r;
    // An empty error means success. The type is written out because both returns of the lambda
    // must deduce the same type.
    return errors::Error{};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(names(lines), (std::vector<std::string>{"wa0", "wt0"}));
}

TEST_F(RouteTableTest, RmSerialNumberAndEmptyStatusFileUseTheRouteTable) {
  std::string dir = std::filesystem::temp_directory_path() / support::UniqueName("wanst");
  std::filesystem::create_directories(dir);
  std::string status = dir + "/multidialstatus.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the lookup reads it.
  std::ofstream(status) << R"({"runmode":"vr","multidial":[{"practicnic":"st0","lineid":1}]})";
  std::string empty = dir + "/empty.json";
  std::ofstream(empty) << R"({"runmode":"vr","multidial":[]})";

  struct Case {
    std::string sn;
    std::string file;
    bool fromRoutes;
  } cases[] = {
      {"RM0001", status, true},  // RM beats an existing status file
      {"RM", status, true},
      {"R", status, false},  // not RM: the status file answers (vr: an error)
      {"XX", empty, true},   // no lines in the status file
  };
  for (auto& c : cases) {
    // The lookup's own error is kept apart from err, because one case expects the lookup to fail
    // while entering the namespace must succeed in all of them.
    errors::Error got;
    std::vector<util::LineInfo> lines;
    auto err = ns::RunInNetNSPid(tn.Pid(), [&] {
      auto r = util::detail::getWanLines(
          c.sn, [] { return std::string(); }, c.file);
      if (!r.has_value()) {
        got = r.error();
      } else {
        lines = *r;
      }
      return errors::Error{};
    });
    ASSERT_FALSE(err);
    if (c.fromRoutes) {
      EXPECT_FALSE(got) << c.sn << ": " << got.Message();
      EXPECT_EQ(names(lines), (std::vector<std::string>{"wa0", "wt0"})) << c.sn;
    } else {
      // The route table would have given wa0 and wt0 here too, so this error shows that the serial
      // number "R" led to the status file and its run mode.
      EXPECT_TRUE(errors::Is(got, util::ErrNotSupportVrRunMode)) << c.sn;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(RouteTable, MultipathDefaultRouteYieldsEachNextHop) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("wm0", "wm1"));
  ASSERT_TRUE(tn.AddVeth("wn0", "wn1"));
  mustExec(tn, {"ip", "addr", "add", "10.71.0.1/24", "dev", "wm0"});
  mustExec(tn, {"ip", "addr", "add", "10.72.0.1/24", "dev", "wn0"});
  // A single route with two next hops keeps its devices in a nested list instead of one output
  // interface, so the reader must walk that list to find both.
  mustExec(tn, {"ip", "route", "add", "default", "nexthop", "via", "10.71.0.2", "dev", "wm0", "nexthop",
                "via", "10.72.0.2", "dev", "wn0"});
  std::vector<util::LineInfo> lines;
  auto err = ns::RunInNetNSPid(tn.Pid(), [&] {
    auto r = util::detail::getWanNamesFromSystemRouteTable();
    if (!r.has_value()) return r.error();
    lines = *r;
    return errors::Error{};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(names(lines), (std::vector<std::string>{"wm0", "wn0"}));
}

TEST(InterfaceInNetPid, LooksUpInsideTheNamespaceOfThePid) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("lka0", "lka1"));
  int pid = tn.Pid();
  // An interface index has meaning only within its namespace, so the expected value is taken from
  // there.
  int want = tn.IfIndex("lka0");
  ASSERT_GT(want, 0);

  auto byName = util::InterfaceByNameInNetPid(pid, "lka0");
  ASSERT_TRUE(byName.has_value()) << byName.error().Message();
  EXPECT_EQ(byName->Index, want);
  EXPECT_TRUE(byName->Has(util::FlagUp));
  EXPECT_TRUE(byName->Has(util::FlagBroadcast));
  EXPECT_EQ(byName->HardwareAddr.size(), 6u);

  auto byIndex = util::InterfaceByIndexInNetPid(pid, want);
  ASSERT_TRUE(byIndex.has_value()) << byIndex.error().Message();
  EXPECT_EQ(byIndex->Name, "lka0");

  auto all = util::InterfaceInNetPid(pid);
  ASSERT_TRUE(all.has_value());
  std::vector<std::string> got;
  for (const auto& i : *all) got.push_back(i.Name);
  std::sort(got.begin(), got.end());
  // The kernel creates lo with each new namespace, so it appears beside the pair.
  EXPECT_EQ(got, (std::vector<std::string>{"lka0", "lka1", "lo"}));

  // The host does not have it.
  EXPECT_FALSE(util::InterfaceByNameInNetPid(0, "lka0").has_value());
  auto missing = util::InterfaceByNameInNetPid(pid, "nosuch0");
  ASSERT_FALSE(missing.has_value());
  // The errno must survive in the returned error, so that a caller can recognise a missing
  // interface.
  EXPECT_EQ(errors::ErrnoOf(missing.error()), ENODEV);
}

TEST(AddVeth, CreatesAndDeletesAPair) {
  support::TestNetns tn;
  auto err = ns::RunInNetNSPid(tn.Pid(), [&] {
    // An unexpected failure leaves the callback at once and is reported after it. The failures
    // that are wanted, a repeated add and a repeated delete, are checked by errno instead and
    // don't end it.
    if (auto e = util::AddVeth("vpa0", "vpa1")) return e;
    auto again = util::AddVeth("vpa0", "vpa1");
    EXPECT_EQ(errors::ErrnoOf(again), EEXIST);
    EXPECT_TRUE(util::InterfaceByName("vpa1").has_value());
    if (auto e = util::DeleteLink("vpa0")) return e;
    EXPECT_FALSE(util::InterfaceByName("vpa1").has_value()) << "deleting one end takes the peer";
    EXPECT_EQ(errors::ErrnoOf(util::DeleteLink("vpa0")), ENODEV);
    return errors::Error{};
  });
  EXPECT_FALSE(err) << err.Message();
}

}  // namespace
