#include <gtest/gtest.h>

#include "qos/qos.h"

namespace {

using qos::detail::statsLine;

// Stats is an optional, so it is filled with a zeroed value before its fields are written; a
// default Class has nothing there to write to.
tcclass::Class classWith(uint64_t bytes, uint32_t drops, uint32_t overlimits) {
  tcclass::Class c;
  c.Stats = tc::Stats{};
  c.Stats->Bytes = bytes;
  c.Stats->Drops = drops;
  c.Stats->Overlimits = overlimits;
  return c;
}

// Drops and overlimits are fixed and only the bytes vary, which is why o=12 for cls[0] and
// d=3;o=40 for cls[2] recur in the expected strings.
std::vector<tcclass::Class> three(uint64_t b0, uint64_t b1, uint64_t b2) {
  return {classWith(b0, 0, 12), classWith(b1, 0, 0), classWith(b2, 3, 40)};
}

TEST(StatsLine, FirstSampleHasNoThroughput) {
  auto cur = three(100, 200, 300);
  // Without a previous sample the s field is left out, not printed as zero, and the interval of 0
  // has no effect on the text.
  EXPECT_EQ(statsLine({0, "eth0"}, cur, nullptr, 0, {}),
            "stats netns:0, line:eth0, cls[0]:d=0;o=12, cls[1]:d=0;o=0, cls[2]:d=3;o=40");
}

TEST(StatsLine, ThroughputIsBytesShiftedBy17OverInterval) {
  auto old = three(0, 1000, 5000);
  // 7,864,320 bytes in 60 s: (7864320 >> 17) / 60 = 1.00
  auto cur = three(7864320, 1000, 5000 + 2 * 7864320);
  // cls[1] did not grow and still prints s=0.00m. cls[2] starts at 5000 and grows by 15,728,640:
  // shifted by 17 that is 120, over 60 s 2.00, so the difference counts and not the total.
  EXPECT_EQ(statsLine({5, "wan1"}, cur, &old, 60.0, {}),
            "stats netns:5, line:wan1, cls[0]:d=0;o=12;s=1.00m, cls[1]:d=0;o=0;s=0.00m, "
            "cls[2]:d=3;o=40;s=2.00m");
}

TEST(StatsLine, ApplicationSlotsFromPtbExtendedStatistics) {
  auto old = three(0, 0, 0);
  auto cur = three(0, 0, 0);
  // The optionals nest: XStats must be filled before Ptb, and Ptb before a slot in Apps can be
  // written.
  old[2].XStats = tc::XStats{};
  old[2].XStats->Ptb = tc::PtbXStats{};
  cur[2].XStats = tc::XStats{};
  cur[2].XStats->Ptb = tc::PtbXStats{};
  cur[2].XStats->Ptb->Apps[0].Bytes = 3932160;  // 30 * 131072: 0.50 over 60 s
  cur[2].XStats->Ptb->Apps[1].Bytes = 15728640;
  cur[2].XStats->Ptb->Apps[1].Drops = 1;
  // Two requested rates give two entries in slot order; the second is 15728640 >> 17 = 120, over
  // 60 s 2.00. The rates themselves do not appear in the text.
  EXPECT_EQ(statsLine({0, "eth0"}, cur, &old, 60.0, {125000, 250000}),
            "stats netns:0, line:eth0, cls[0]:d=0;o=12;s=0.00m, cls[1]:d=0;o=0;s=0.00m, "
            "cls[2]:d=3;o=40;s=0.00m, apps:d=0s=0.50m;d=1s=2.00m");
  // Without extended statistics on both sides there is no application text.
  old[2].XStats.reset();
  EXPECT_EQ(statsLine({0, "eth0"}, cur, &old, 60.0, {125000}).find("apps"), std::string::npos);
}

TEST(StatsLine, CounterThatStartedAgainCountsFromZero) {
  EXPECT_EQ(qos::detail::counterGrowth(100, 250), 150u);
  // The new value is below the old one, so it is taken whole as the growth. A plain unsigned
  // subtraction would wrap to a huge number instead.
  EXPECT_EQ(qos::detail::counterGrowth(1ull << 40, 7864320), 7864320u);
  auto old = three(1ull << 40, 0, 0);
  auto cur = three(7864320, 0, 0);
  EXPECT_NE(statsLine({0, "eth0"}, cur, &old, 60.0, {}).find("cls[0]:d=0;o=12;s=1.00m"), std::string::npos);
}

// Two kinds of failure are told apart: another prefix gives no value and leaves the flag alone,
// while the right prefix with a bad number sets it. The flag is shared and not reset between
// calls, so the malformed case comes last.
TEST(NetNSLink, ParsesOnlyTheNamespaceForm) {
  bool malformed = false;
  EXPECT_EQ(qos::detail::parseNetNSLink("net:[4026531993]", &malformed), 4026531993);
  EXPECT_FALSE(malformed);
  EXPECT_FALSE(qos::detail::parseNetNSLink("mnt:[4026531993]", &malformed));
  EXPECT_FALSE(malformed);
  EXPECT_FALSE(qos::detail::parseNetNSLink("net:[12x]", &malformed));
  EXPECT_TRUE(malformed);
}

tc::Object ptbRoot(uint64_t ceil, uint64_t rate, std::vector<uint64_t> apps, bool with64) {
  tc::Object o;
  o.Handle = 0xFFEE0000;
  o.Kind = "ptb";
  o.Ptb = tc::Ptb{};
  o.Ptb->Parms = tc::PtbQopt{};
  // The 32-bit fields keep only the low bits: a ceil of 5,000,000,000 is stored as 705,032,704.
  // With with64 set, Ceil64 and Rate64 carry the full values that such a request has to be
  // compared with.
  o.Ptb->Parms->Ceil.Rate = static_cast<uint32_t>(ceil);
  o.Ptb->Parms->Rate.Rate = static_cast<uint32_t>(rate);
  if (with64) {
    o.Ptb->Ceil64 = ceil;
    o.Ptb->Rate64 = rate;
  }
  for (size_t i = 0; i < apps.size(); ++i) o.Ptb->Parms->Apps[i].Rate = apps[i];
  return o;
}

TEST(RootMatches, PtbComparesCeilRateAndConfiguredSlots) {
  using qos::detail::rootMatches;
  struct Case {
    const char* name;
    tc::Object root;
    uint64_t ceil, rate;
    std::vector<uint64_t> apps;
    bool want;
  };
  auto wrongHandle = ptbRoot(100, 50, {}, false);
  wrongHandle.Handle = 0x10000;
  auto noParms = ptbRoot(100, 50, {}, false);
  noParms.Ptb->Parms.reset();
  auto unknownPart = ptbRoot(100, 50, {}, false);
  unknownPart.Raw.emplace().push_back({"unmarshalPtb", "", 99, {{1}}});
  auto brokenPart = ptbRoot(100, 50, {}, false);
  brokenPart.DecodeError = "attribute 6: payload of 4 bytes where 8 are expected";
  std::vector<Case> cases = {
      {"same", ptbRoot(1250000, 625000, {125000}, false), 1250000, 625000, {125000}, true},
      {"64-bit attributes", ptbRoot(5000000000, 4000000000, {}, true), 5000000000, 4000000000, {}, true},
      {"other ceil", ptbRoot(1250000, 625000, {}, false), 2500000, 625000, {}, false},
      {"other rate", ptbRoot(1250000, 625000, {}, false), 1250000, 600000, {}, false},
      {"other app rate", ptbRoot(100, 50, {125000}, false), 100, 50, {250000}, false},
      {"slot left the request", ptbRoot(100, 50, {125000, 250000}, false), 100, 50, {125000}, true},
      {"foreign handle", wrongHandle, 100, 50, {}, false},
      {"no options", noParms, 100, 50, {}, false},
      {"an attribute the codec does not read", unknownPart, 100, 50, {}, false},
      {"an attribute that did not read", brokenPart, 100, 50, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rootMatches(c.root, c.ceil, c.rate, c.apps, false), c.want) << c.name;
  }
}

TEST(RootMatches, TbfComparesTheCeilingBelow32Bits) {
  tc::Object o;
  o.Handle = 0xFFEE0000;
  o.Kind = "tbf";
  o.Tbf = tc::Tbf{};
  o.Tbf->Parms = tc::TbfQopt{};
  o.Tbf->Parms->Rate.Rate = 1250000;
  EXPECT_TRUE(qos::detail::rootMatches(o, 1250000, 1, {}, false));
  EXPECT_FALSE(qos::detail::rootMatches(o, 2500000, 1, {}, false));
  tc::Object unread = o;
  unread.Raw.emplace().push_back({"unmarshalTbf", "", 4, {{1}}});  // a rate above 32 bits, say
  EXPECT_FALSE(qos::detail::rootMatches(unread, 1250000, 1, {}, false));
  o.Tbf->Parms->Rate.Rate = 0;
  EXPECT_FALSE(qos::detail::rootMatches(o, uint64_t{1} << 32, 1, {}, false));
}

}  // namespace

namespace {

// A line's htb classes: the priority classes, their own leaves and the
// class of one Low application in slot 2.
std::vector<tcclass::Class> htbClasses(uint64_t high, uint64_t low, uint64_t app, uint32_t appDrops) {
  auto htb = [](uint32_t handle, uint32_t parent, uint64_t bytes, uint32_t drops, uint32_t overlimits) {
    tcclass::Class c = classWith(bytes, drops, overlimits);
    c.Kind = "htb";
    c.Handle = handle;
    c.Parent = parent;
    return c;
  };
  // Bytes add up through the tree as in a real one: the Low class 0xFFEE0003 carries low, split
  // into its own leaf with low - app and the application class with app. app must not exceed low,
  // or the unsigned subtraction wraps.
  std::vector<tcclass::Class> out = {
      htb(0xFFEE0100, 0xFFEE0000, high + low, 0, 0), htb(0xFFEE0001, 0xFFEE0100, high, 0, 0),
      htb(0xFFEE0002, 0xFFEE0100, 0, 0, 0),          htb(0xFFEE0003, 0xFFEE0100, low, 0, 0),
      htb(0xFFEE0101, 0xFFEE0001, high, 1, 2),       htb(0xFFEE0102, 0xFFEE0002, 0, 0, 0),
      htb(0xFFEE0103, 0xFFEE0003, low - app, 0, 5),  htb(0xFFEE0023, 0xFFEE0003, app, appDrops, 7),
  };
  // a flow class of an fq_codel leaf counts for nothing
  tcclass::Class flow = classWith(999999999, 9, 9);
  // Its counters are large enough to show in any figure they were added to.
  flow.Kind = "fq_codel";
  flow.Handle = 0x230001;
  flow.Parent = 0x230000;
  out.push_back(flow);
  return out;
}

TEST(HtbStatsLine, PriorityClassesWithTheirLeavesAndApplicationsBySlot) {
  using qos::detail::htbStatsLine;
  std::vector<uint64_t> appRate = {0, 1250000};  // slot 2 has the rate
  std::vector<qdisc::AppClass> apps = {{0x23, 1250000}};
  auto first = htbClasses(0, 0, 0, 0);
  // Drops and overlimits come from the leaves, as the priority classes themselves have zeros:
  // cls[2] has o = 5 + 7 = 12 from the Low leaf and the application class.
  EXPECT_EQ(htbStatsLine({0, "eth0"}, first, nullptr, 0, appRate, apps),
            "stats netns:0, line:eth0, cls[0]:d=1;o=2, cls[1]:d=0;o=0, cls[2]:d=0;o=12");
  // 60 s later: High sent 15,728,640 bytes (2.00), Low 7,864,320 of which the
  // application 3,932,160 (0.50)
  auto next = htbClasses(15728640, 7864320, 3932160, 4);
  // The first slot has rate 0 and no class, yet prints d=0s=0.00m, so that an entry's position
  // still tells its slot. The application's 4 drops count in cls[2] as well.
  EXPECT_EQ(htbStatsLine({7, "wan0"}, next, &first, 60.0, appRate, apps),
            "stats netns:7, line:wan0, cls[0]:d=1;o=2;s=2.00m, cls[1]:d=0;o=0;s=0.00m, "
            "cls[2]:d=4;o=12;s=1.00m, apps:d=0s=0.00m;d=4s=0.50m");
  // a tree without its priority classes gives no line
  std::vector<tcclass::Class> partial(next.begin(), next.begin() + 2);
  // The first two entries are 0xFFEE0100 and 0xFFEE0001, so the classes for the second and third
  // priority are missing.
  EXPECT_EQ(htbStatsLine({0, "eth0"}, partial, nullptr, 0, appRate, apps), "");
}

}  // namespace
