// The stand-in's state file: what one process writes, the next reads.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/standin.h"
#include "support/standin/state.h"

namespace standin {
namespace {

// Fills one link with values a lossy encoding would change: 6000000000 and 1 << 40 do not fit in
// 32 bits, ctokens is negative, and one fw filter lacks an indev while the other lacks a classid.
NetnsState sample() {
  NetnsState s;
  s.serial = 9;
  Link l;
  l.ifindex = 7;
  l.name = "eth1";
  l.root.handle = 0xFFEE0000u;
  l.root.parms = Bytes(kPtbParmsLen, 0xAB);
  l.root.burst = 131072;
  l.root.ceil64 = 6000000000ull;
  ClassStats st;
  st.counters.bytes = 1ull << 40;
  st.counters.drops = 3;
  st.ctokens = -7;
  st.apps[6].tokens = 99;
  st.apps[6].drops = 4;
  l.stats[3] = st;
  Classifier fw;
  fw.prio = 2;
  fw.protocol = 0x0300;
  fw.kind = "fw";
  fw.fwMask = 0xFFFFFFEE;
  fw.fw.push_back(FwFilter{0x1122, 0xFFEE0002u, "", 4});
  fw.fw.push_back(FwFilter{0x10, std::nullopt, "eth0", 5});
  Classifier cg;
  cg.chain = 3;
  cg.prio = 256;
  cg.protocol = 0x0300;
  cg.kind = "cgroup";
  cg.cgroupHandle = 1;
  cg.ematchHdr = Bytes(4, 0);
  cg.ematchList = Bytes{8, 0, 1, 0, 1, 2, 3, 4};
  l.classifiers = {fw, cg};
  l.chains = {0, 3};
  s.links[7] = l;
  return s;
}

TEST(StandinState, RoundTripsEveryField) {
  NetnsState s = sample();
  auto back = DecodeState(EncodeState(s));
  ASSERT_TRUE(back);
  // A field that the encoder dropped would be missing from both texts, so this comparison alone
  // cannot show the loss; the direct checks below can.
  EXPECT_EQ(EncodeState(*back), EncodeState(s));
  const Link& l = back->links.at(7);
  EXPECT_EQ(l.root.parms, Bytes(kPtbParmsLen, 0xAB));
  EXPECT_EQ(l.root.ceil64, 6000000000ull);
  // sample() sets ceil64 but not rate64, and apps[6] but not apps[5]; decoding must leave the
  // unset ones unset.
  EXPECT_FALSE(l.root.rate64);
  EXPECT_EQ(l.stats.at(3).ctokens, -7);
  EXPECT_EQ(l.stats.at(3).apps[6].tokens, 99u);
  EXPECT_FALSE(l.stats.at(3).apps[5].tokens);
  EXPECT_EQ(l.classifiers.at(0).fw.at(1).indev, "eth0");
  EXPECT_FALSE(l.classifiers.at(0).fw.at(1).classid);
  EXPECT_EQ(l.classifiers.at(1).ematchList, (Bytes{8, 0, 1, 0, 1, 2, 3, 4}));
}

TEST(StandinState, UnreadableTextIsRefused) {
  EXPECT_FALSE(DecodeState("{"));
  // This one is well-formed JSON, refused although its link has a name.
  EXPECT_FALSE(DecodeState(R"({"links":[{"name":"x"}]})"));
}

TEST(StandinState, FileKeepsStateAcrossOpeningsAndRemovesItselfWhenEmpty) {
  Kernel kernel;  // a private state directory
  {
    StateFile f(kernel.Dir(), 42);
    ASSERT_TRUE(f.Ok());
    EXPECT_TRUE(f.State().links.empty());
    f.State() = sample();
    ASSERT_TRUE(f.Save());
  }
  {
    StateFile f(kernel.Dir(), 42);
    EXPECT_EQ(EncodeState(f.State()), EncodeState(sample()));
    // The extra slash still names the same directory, so only the number 43 sets this file apart.
    StateFile other(kernel.Dir() + "/", 43);  // another namespace is another file
    EXPECT_TRUE(other.State().links.empty());
    f.State().links.clear();
    ASSERT_TRUE(f.Save());
  }
  // The serial is still 9 here: a state counts as empty once it has no links.
  EXPECT_FALSE(std::filesystem::exists(kernel.Dir() + "/netns-42.json"));
}

}  // namespace
}  // namespace standin
