#include <gtest/gtest.h>

#include "class/class.h"
#include "filter/filter.h"
#include "list_output.h"
#include "qdisc/qdisc.h"
#include "support/standin.h"
#include "support/support.h"

namespace {

using testing_list::capture;

const std::string kQdiscHeader =
    "        LINE         QDISC     HANDLE             BYTES     PACKETS       DROPS   OVERLIMIT  EXTRA\n"
    "------------  ------------  ---------  ----------------  ----------  ----------  ----------  "
    "-------------------------------------\n";
// Unlike the qdisc table, the class and filter tables begin with an empty line, which is part of
// the expected text.
const std::string kClassHeader =
    "\n"
    "        LINE     CLASS     HANDEL  PARENT             BYTES     PACKETS       DROPS   OVERLIMIT     "
    "BACKLOG  "
    "EXTRA\n"
    "------------  --------  ---------  ------  ----------------  ----------  ----------  ----------  "
    "----------  "
    "--------------------\n";
const std::string kFilterHeader =
    "\n"
    "        LINE    FILTER  PARENT  PROTOCOL  PREF      HANDLE  EXTRA\n"
    "------------  --------  --------  ------  ----  ----------  ------------------\n";

// Veth pairs left down, so no packet moves the counters.
void addQuietVeth(const support::TestNetns& tn, const std::string& a, const std::string& b) {
  // ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the calling
  // test is marked failed but carries on.
  ASSERT_EQ(tn.Exec({"ip", "link", "add", a, "type", "veth", "peer", "name", b}).status, 0);
}

TEST(BareKernel, TbfRootsListExactly) {
  support::TestNetns tn;
  addQuietVeth(tn, "ca0", "ca1");
  addQuietVeth(tn, "cb0", "cb1");
  int pid = tn.Pid();
  // The setters return an error that tests false on success. Of the two rates only the first shows
  // in a tbf row: 12500000 bytes per second prints as 12.50MB/s, in decimal megabytes.
  ASSERT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, pid, false, "ca0", 0, 12500000, 6250000, {}));
  ASSERT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, pid, false, "cb0", 0, 125000000, 6250000, {}));

  const std::string rowA =
      "         ca0           tbf     ffee:0                 0           0           0           0  "
      "rate:12.50MB/s\n";
  const std::string rowB =
      "         cb0           tbf     ffee:0                 0           0           0           0  "
      "rate:125.00MB/s\n";
  auto one = capture([&](std::FILE* o, std::FILE* e) { tcclass::ListQdisc(pid, {"ca0"}, o, e); });
  EXPECT_EQ(one.out, kQdiscHeader + rowA);
  EXPECT_EQ(one.err, "");
  // An empty name list selects every interface. The loopback device then appears with handle 0:0
  // and no EXTRA text, while the peers ca1 and cb1 get no row. Row order is compared as well.
  auto all = capture([&](std::FILE* o, std::FILE* e) { tcclass::ListQdisc(pid, {}, o, e); });
  const std::string rowLo =
      "          lo       noqueue        0:0                 0           0           0           0\n";
  EXPECT_EQ(all.out, kQdiscHeader + rowLo + rowA + rowB);
  // A qdisc listing without a match still prints its header, unlike the class and filter listings
  // below.
  auto none = capture([&](std::FILE* o, std::FILE* e) { tcclass::ListQdisc(pid, {"ca1"}, o, e); });
  EXPECT_EQ(none.out, kQdiscHeader);

  // The test adds no class; tbf itself reports a single one, minor 1, below its root.
  auto cls = capture([&](std::FILE* o, std::FILE* e) { tcclass::ListClass(pid, "ca0", o, e); });
  EXPECT_EQ(cls.out,
            kClassHeader +
                "         ca0       tbf     ffee:1   ffee:                 0           0           0      "
                "     0           0\n");
  // No classes, no filters: no table at all.
  auto bare = capture([&](std::FILE* o, std::FILE* e) {
    tcclass::ListClass(pid, "ca1", o, e);
    tcclass::ListFilters(pid, "ca1", o, e);
    tcclass::ListFilters(pid, "ca0", o, e);
  });
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "");
}

TEST(StandIn, PtbRootClassesAndFiltersListExactly) {
  standin::Kernel kernel;
  // In the first process this is not loaded, so the test only starts the inner run and judges it
  // by its exit status. The namespace and the checks below belong to that inner run.
  if (!standin::Loaded()) {
    auto r = kernel.RunCurrentTest();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return;
  }
  support::TestNetns tn;
  addQuietVeth(tn, "eth1", "peer1");
  int pid = tn.Pid();
  int ifindex = tn.IfIndex("eth1");
  // The three rates come back in the EXTRA column as ceil 25.00, rate 12.50 and apprate 6.25 MB/s.
  ASSERT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Ptb, pid, false, "eth1", 0, 25000000, 12500000, {6250000}));
  ASSERT_FALSE(filter::ReplaceFwFilter(pid, "eth1", 0, 0x1122, 0xFFFFFFEE, 2));
  ASSERT_FALSE(filter::AddCgroupFilter(pid, "eth1", 0));

  // Counters grow with the minor number so that swapped classes would show, and so that the root
  // row can be checked as their sum: 1000 + 2000 + 3000 = 6000 bytes, and likewise 60 packets, 6
  // drops and 12 overlimits.
  for (uint16_t minor = 1; minor <= 3; ++minor) {
    standin::ClassStats s;
    s.counters.bytes = 1000 * minor;
    s.counters.packets = 10 * minor;
    s.counters.drops = minor;
    s.counters.overlimits = 2 * minor;
    s.counters.backlog = 3 * minor;
    // These values are set on all three classes, but only the row of ffee:3 prints them. The
    // negative count checks that the sign survives.
    s.tokens = -5;
    s.ctokens = 7000;
    // Entry 0 is printed as number 1, followed by tokens, bytes, drops and backlog: 1:42.500.4.9.
    s.apps[0].tokens = 42;
    s.apps[0].bytes = 500;
    s.apps[0].drops = 4;
    s.apps[0].backlog = 9;
    // Has to happen before the listings are captured, since both the qdisc and the class table are
    // expected to show these numbers.
    ASSERT_TRUE(kernel.SetClassStats(tn.Path(), ifindex, minor, s));
  }

  auto q = capture([&](std::FILE* o, std::FILE* e) { tcclass::ListQdisc(pid, {"eth1"}, o, e); });
  EXPECT_EQ(q.out,
            kQdiscHeader +
                "        eth1           ptb     ffee:0              6000          60           6          12"
                "  ceil:25.00MB/s rate:12.50MB/s apprate:6.25MB/s\n");
  EXPECT_EQ(q.err, "");

  auto c = capture([&](std::FILE* o, std::FILE* e) { tcclass::ListClass(pid, "eth1", o, e); });
  EXPECT_EQ(c.out,
            kClassHeader +
                "        eth1       ptb     ffee:1   ffee:              1000          10           1      "
                "     2           3\n"
                "        eth1       ptb     ffee:2   ffee:              2000          20           2      "
                "     4           6\n"
                "        eth1       ptb     ffee:3   ffee:              3000          30           3      "
                "     6           9  ctok:7000,tok:-5  1:42.500.4.9\n");

  auto f = capture([&](std::FILE* o, std::FILE* e) { tcclass::ListFilters(pid, "eth1", o, e); });
  EXPECT_EQ(f.err, "");
  // The kernel lists each classifier's head (handle 0, no options) before its filters.
  EXPECT_EQ(
      f.out,
      kFilterHeader +
          "        eth1        fw   ffee:       all     2         0x0 \n"
          "        eth1        fw   ffee:       all     2      0x1122  classid(0xffee:2) mask:0xffffffee\n"
          "        eth1    cgroup   ffee:       all   256         0x0 \n"
          "        eth1    cgroup   ffee:       all   256         0x1  ematch(nmatches:0,progid:0),"
          "matches()\n");
}

}  // namespace
