// The fw and cgroup classifiers and ptb classes under an emulated ptb root,
// against the real kernel of a throwaway namespace: the stand-in's own
// classifiers on this machine's kernel, the kernel's own where it has them.
// The rules tested hold for both; where the kernel has its own, the stand-in's
// answers are compared with the kernel's request by request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fixture.h"

namespace standin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Create without the exclusive flag: a missing filter is added and an existing one changed, so
// sending the same request twice succeeds.
constexpr uint16_t kFilterReplace = kFlagRequest | kFlagAck | kFlagCreate;
constexpr uint16_t kProtoAll = 0x0300;  // ETH_P_ALL in network order

// MessageWriter puts a netlink header in front, which is cut off so that only the attributes
// remain to be nested as options. Attribute 1 is the class and 5 the mask; an empty optional
// leaves its attribute out, which is not the same as sending zero.
Bytes FwOptions(std::optional<uint32_t> classid, std::optional<uint32_t> mask) {
  MessageWriter w(0, 0, 0, 0);
  if (classid) w.AttrLe<uint32_t>(1, *classid);
  if (mask) w.AttrLe<uint32_t>(5, *mask);
  Bytes all = w.Finish();
  return Bytes(all.begin() + kNlmsgHdrLen, all.end());
}

// The agent's cgroup options: an empty extended-match tree.
Bytes CgroupOptions(uint16_t nmatches = 0) {
  // The tree's header is two 16-bit numbers, the count of matches first. The list after it is
  // always empty, so any nonzero nmatches makes a tree that promises more than it holds.
  MessageWriter tree(0, 0, 0, 0);
  Bytes hdr;
  PutLe<uint16_t>(hdr, nmatches);
  PutLe<uint16_t>(hdr, 0);
  tree.Attr(1, hdr);
  // 0x8002 is type 2 with the netlink flag for nested attributes, 0x8000, added.
  tree.Attr(0x8002, nullptr, 0);
  Bytes t = tree.Finish();
  MessageWriter w(0, 0, 0, 0);
  w.Attr(3, t.data() + kNlmsgHdrLen, t.size() - kNlmsgHdrLen);
  Bytes all = w.Finish();
  return Bytes(all.begin() + kNlmsgHdrLen, all.end());
}

// Request helpers for filters under the ptb root of a0. They return the errno of the answer, 0 on
// success, so a test can state the expected error directly.
class PtbFilters : public StandinNetns {
 protected:
  bool Emulated() const { return kernel_.Classifiers() == ClassifierMode::Emulated; }
  void OpenWithPtb() {
    Open();
    ASSERT_EQ(AddPtb(a0_), 0);
  }
  // The class follows from the priority: priority 2 gives 0xFFEE0002, which tc prints as ffee:2.
  // Priority and protocol share one field, priority in the upper half, so priority 2 for all
  // protocols is 0x00020300. An ifindex of 0 means a0.
  int Fw(uint32_t mark, uint32_t mask, uint16_t prio, uint16_t flags = kFilterReplace, int ifindex = 0,
         uint32_t parent = kPtbHandle) {
    return rtnl_->Request(TcRequest(
        kRtmNewTfilter, flags, rtnl_->NextSeq(),
        TcHeader{0, ifindex ? ifindex : a0_, mark, parent, (static_cast<uint32_t>(prio) << 16) | kProtoAll},
        "fw", FwOptions(0xFFEE0000u + prio, mask)));
  }
  // 0x01000300 is priority 256 for all protocols.
  int Cgroup(uint32_t handle = 1, uint16_t nmatches = 0) {
    return rtnl_->Request(TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                                    TcHeader{0, a0_, handle, kPtbHandle, 0x01000300}, "cgroup",
                                    CgroupOptions(nmatches)));
  }
  // The arguments select how much goes: a handle removes one filter, handle 0 the whole classifier
  // at that priority, and priority 0 with protocol 0 and no kind flushes the chain.
  int Delete(uint32_t handle, uint16_t prio, const std::optional<std::string>& kind,
             uint16_t proto = kProtoAll) {
    return rtnl_->Request(
        TcRequest(kRtmDelTfilter, kDelete, rtnl_->NextSeq(),
                  TcHeader{0, a0_, handle, kPtbHandle, (static_cast<uint32_t>(prio) << 16) | proto}, kind));
  }
};

TEST_F(PtbFilters, FwReplacedTwiceIsOneFilterListedAsTheKernelDoes) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  ASSERT_EQ(Fw(0x1122, 0xFFFFFFEE, 2), 0);
  ASSERT_EQ(Fw(0x1122, 0xFFFFFFEE, 2), 0);
  auto filters = DumpFilters(a0_);
  ASSERT_EQ(filters.size(), 2u) << "the classifier alone, then its filter";
  for (const auto& f : filters) {
    EXPECT_EQ(f.kind, "fw");
    EXPECT_EQ(f.tc.parent, kPtbHandle);
    EXPECT_EQ(f.tc.info, 0x00020300u);
    ASSERT_NE(FindAttr(f.attrs, kTcaChain), nullptr);
    EXPECT_EQ(FindAttr(f.attrs, kTcaChain)->U32(), 0u);
  }
  // Handle 0 marks the classifier itself, which is listed without options; the filter with the
  // requested mark follows it.
  EXPECT_EQ(filters[0].tc.handle, 0u);
  EXPECT_FALSE(filters[0].Options());
  EXPECT_EQ(filters[1].tc.handle, 0x1122u);
  auto opts = filters[1].Options();
  ASSERT_TRUE(opts);
  // Exactly two attributes, class before mask: their number and order are part of what a reader of
  // the real kernel's listing would see.
  ASSERT_EQ(opts->size(), 2u);
  EXPECT_EQ((*opts)[0].type, 1);
  EXPECT_EQ((*opts)[0].U32(), 0xFFEE0002u);
  EXPECT_EQ((*opts)[1].type, 5);
  EXPECT_EQ((*opts)[1].U32(), 0xFFFFFFEEu);

  // The same state read through tc, which prints the mask after a slash behind the handle.
  auto shown = Tc({"filter", "show", "dev", "a0"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(
      shown.out,
      HasSubstr(
          "filter parent ffee: protocol all pref 2 fw chain 0 handle 0x1122/0xffffffee classid ffee:2"));
}

// A full mask is what fw assumes when none is given, so the listing leaves it out and only the
// class remains.
TEST_F(PtbFilters, FwWithTheFullMaskListsNoMask) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  ASSERT_EQ(Fw(0x10, 0xFFFFFFFF, 1), 0);
  auto filters = DumpFilters(a0_);
  ASSERT_EQ(filters.size(), 2u);
  auto opts = filters[1].Options();
  ASSERT_TRUE(opts);
  ASSERT_EQ(opts->size(), 1u);
  EXPECT_EQ((*opts)[0].type, 1);
}

TEST_F(PtbFilters, FwFiltersListInTheKernelsHashOrder) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  // 0x10 and 0x1000 share a hash bucket; the newer one comes first there.
  for (uint32_t mark : {0x20u, 0x10u, 0x1000u}) ASSERT_EQ(Fw(mark, 0xFF00FFFF, 1), 0);
  std::vector<uint32_t> handles;
  for (const auto& f : DumpFilters(a0_)) handles.push_back(f.tc.handle);
  // Buckets are walked in ascending order, so 0x20 comes last though it was added first.
  EXPECT_EQ(handles, (std::vector<uint32_t>{0, 0x1000, 0x10, 0x20}));
}

TEST_F(PtbFilters, CgroupAddedTwiceIsOneFilterWithItsEmptyTree) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  ASSERT_EQ(Cgroup(), 0);
  ASSERT_EQ(Cgroup(), 0);
  auto filters = DumpFilters(a0_);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].tc.handle, 0u);
  EXPECT_EQ(filters[1].kind, "cgroup");
  EXPECT_EQ(filters[1].tc.handle, 1u);
  EXPECT_EQ(filters[1].tc.info, 0x01000300u);
  auto opts = filters[1].Options();
  ASSERT_TRUE(opts);
  ASSERT_EQ(opts->size(), 1u);
  EXPECT_EQ((*opts)[0].type, 3);
  auto tree = ParseAttrs((*opts)[0].data);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_EQ((*tree)[0].type, 1);
  // Four zero bytes are the tree header with no matches. The empty list must still be present
  // after it, and its type reads 2 here although 0x8002 was sent.
  EXPECT_EQ((*tree)[0].Copy(), Bytes(4, 0));
  EXPECT_EQ((*tree)[1].type, 2);
  EXPECT_TRUE((*tree)[1].data.empty());
  EXPECT_THAT(Tc({"filter", "show", "dev", "a0"}).out, HasSubstr("pref 256 cgroup chain 0 handle 0x1"));
}

// The steps build on one another: the two filters made first stay in place while every refused
// request is tried, and the deletes at the end rely on none of those having left anything behind.
TEST_F(PtbFilters, ClassifierRulesFollowTheKernel) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  ASSERT_EQ(Fw(0x1122, 0xFFFFFFEE, 2), 0);
  ASSERT_EQ(Cgroup(), 0);
  EXPECT_EQ(Fw(0x2233, 0x0000FFFF, 2), EINVAL) << "one mask per fw classifier";
  EXPECT_EQ(Fw(0, 0xFFFFFFEE, 2), EINVAL) << "fw needs a handle";
  // Nothing exists at priority 3 yet, so this could only succeed by creating the classifier.
  EXPECT_EQ(Fw(0x3344, 0xFFFFFFEE, 3, kFlagRequest | kFlagAck), ENOENT) << "create without NLM_F_CREATE";
  EXPECT_EQ(Fw(0x1122, 0xFFFFFFEE, 2, kFilterReplace | kFlagExcl), EEXIST);
  EXPECT_EQ(Fw(0x1122, 0xFFFFFFEE, 256), EINVAL) << "the cgroup classifier holds priority 256";
  if (Emulated()) {
    EXPECT_EQ(Fw(0x1122, 0xFFFFFFEE, 2, kFilterReplace, 0, kPtbHandle | 1), EOPNOTSUPP)
        << "filters on classes";
  }
  // The filter at priority 256 has handle 1, and the classifier holds no second one.
  EXPECT_EQ(Cgroup(7), ENOENT) << "another cgroup handle";
  EXPECT_EQ(rtnl_->Request(TcRequest(kRtmNewTfilter, kFlagRequest | kFlagAck, rtnl_->NextSeq(),
                                     TcHeader{0, a0_, 1, kPtbHandle, 0x01000300}, "cgroup", CgroupOptions())),
            ENOENT)
      << "cgroup's filter is never found by its handle: a change needs NLM_F_CREATE";
  // 0x00020008 is priority 2 with the protocol number of IPv4 in network order. A priority within
  // a chain serves a single protocol.
  EXPECT_EQ(rtnl_->Request(TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                                     TcHeader{0, a0_, 1, kPtbHandle, 0x00020008}, "fw",
                                     FwOptions(0xFFEE0002, 0xFFFFFFEE))),
            EINVAL)
      << "priority 2 belongs to protocol all";
  if (Emulated()) {
    // Priority 9 is free, so the kind alone decides. u32 is known but not emulated, unlike the
    // made-up kind below, which gives ENOENT.
    EXPECT_EQ(rtnl_->Request(TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                                       TcHeader{0, a0_, 1, kPtbHandle, 0x00090300}, "u32", Bytes{})),
              EOPNOTSUPP);
  }
  EXPECT_EQ(rtnl_->Request(TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                                     TcHeader{0, a0_, 1, kPtbHandle, 0x00090300}, "nosuch", Bytes{})),
            ENOENT);
  // The header announces one match and the list is empty. The classifier would be new at priority
  // 9, so the refusal must also undo its creation.
  EXPECT_EQ(
      rtnl_->Request(TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                               TcHeader{0, a0_, 1, kPtbHandle, 0x00090300}, "cgroup", CgroupOptions(1))),
      EINVAL)
      << "a tree announcing a match it lacks";
  // Missing handle and missing priority both give ENOENT, while naming the wrong kind for an
  // existing priority gives EINVAL.
  EXPECT_EQ(Delete(0x9999, 2, "fw"), ENOENT);
  EXPECT_EQ(Delete(0x1122, 3, "fw"), ENOENT);
  EXPECT_EQ(Delete(0x1122, 2, "cgroup"), EINVAL);
  EXPECT_EQ(Delete(0x1122, 0, std::nullopt, 0), ENOENT) << "a flush with a handle";
  EXPECT_EQ(Delete(1, 256, "cgroup"), ENOENT) << "nor is it deleted by its handle";
  EXPECT_EQ(rtnl_->Request(TcRequest(kRtmGetTfilter, kFlagRequest | kFlagAck, rtnl_->NextSeq(),
                                     TcHeader{0, a0_, 1, kPtbHandle, 0x01000300}, "cgroup")),
            ENOENT)
      << "nor read by it";

  EXPECT_EQ(Delete(0x1122, 2, "fw"), 0);
  // Handle 0 is the only way to remove it, as a delete by handle 1 has just failed.
  EXPECT_EQ(Delete(0, 256, "cgroup"), 0) << "the whole classifier goes";
  EXPECT_TRUE(DumpFilters(a0_).empty()) << "a classifier goes with its last filter";
}

TEST_F(PtbFilters, DeletingTheHeadOrFlushingRemovesClassifiers) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  ASSERT_EQ(Fw(0x10, 0xFFFFFFFF, 1), 0);
  ASSERT_EQ(Fw(0x20, 0xFFFFFFFF, 1), 0);
  ASSERT_EQ(Fw(0x30, 0xFFFFFFFF, 3), 0);
  ASSERT_EQ(Delete(0, 1, "fw"), 0) << "handle 0 deletes the whole classifier";
  auto left = DumpFilters(a0_);
  // The classifier at priority 3 and its one filter remain; both filters of priority 1 went with a
  // single request.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1].tc.handle, 0x30u);
  ASSERT_EQ(Delete(0, 0, std::nullopt, 0), 0) << "priority 0 flushes the chain";
  EXPECT_TRUE(DumpFilters(a0_).empty());
}

TEST_F(PtbFilters, FiltersGoWithTheRoot) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  ASSERT_EQ(Fw(0x10, 0xFFFFFFFF, 1), 0);
  ASSERT_EQ(Cgroup(), 0);
  ASSERT_EQ(AddPtb(a0_, kReplace), 0);
  // Four entries: fw and cgroup, each listed as the classifier and then its filter.
  EXPECT_EQ(DumpFilters(a0_).size(), 4u) << "a change in place keeps the filters";
  ASSERT_EQ(
      rtnl_->Request(TcRequest(kRtmDelQdisc, kDelete, rtnl_->NextSeq(), TcHeader{0, a0_, 0, kRootHandle, 0})),
      0);
  EXPECT_TRUE(DumpFilters(a0_).empty());
  // A new root under the same handle must start empty, so filters belong to the root that was
  // deleted and not to its handle.
  ASSERT_EQ(AddPtb(a0_), 0);
  EXPECT_TRUE(DumpFilters(a0_).empty());
}

TEST_F(PtbFilters, TcManagesTheEmulatedClassifiers) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  auto fw = Tc({"filter", "replace", "dev", "a0", "parent", "ffee:", "protocol", "all", "prio", "2", "handle",
                "0x1122/0xffffffee", "fw", "classid", "ffee:2"});
  ASSERT_EQ(fw.status, 0) << fw.err;
  auto cg = Tc({"filter", "add", "dev", "a0", "parent", "ffee:", "protocol", "all", "prio", "256", "handle",
                "1", "cgroup"});
  ASSERT_EQ(cg.status, 0) << cg.err;
  auto shown = Tc({"filter", "show", "dev", "a0"});
  EXPECT_THAT(shown.out, HasSubstr("pref 2 fw chain 0 handle 0x1122/0xffffffee classid ffee:2"));
  EXPECT_THAT(shown.out, HasSubstr("pref 256 cgroup chain 0 handle 0x1"));
  // The delete names only the mark; no mask is needed to find the filter.
  auto del = Tc({"filter", "del", "dev", "a0", "parent", "ffee:", "protocol", "all", "prio", "2", "handle",
                 "0x1122", "fw"});
  ASSERT_EQ(del.status, 0) << del.err;
  // The cgroup filter is still listed, but its text does not contain "fw", so the search is
  // meaningful.
  EXPECT_THAT(Tc({"filter", "show", "dev", "a0"}).out, Not(HasSubstr("fw")));
  // the real kernel holds the classifiers where it has them, else none of it
  auto bare = BareTc({"filter", "show", "dev", "a0"});
  EXPECT_EQ(bare.out.find("pref 256 cgroup chain 0 handle 0x1") != std::string::npos, !Emulated())
      << bare.out;
  EXPECT_EQ(bare.out.empty(), Emulated()) << bare.out;
}

TEST_F(PtbFilters, FiltersOnRealQdiscsReachTheKernel) {
  STANDIN_RERUN(kernel_, true);
  OpenWithPtb();
  // a1 gets a real htb root while a0 keeps its emulated ptb root, so the requests have to be told
  // apart by the interface they name.
  ASSERT_EQ(Tc({"qdisc", "add", "dev", "a1", "root", "handle", "1:", "htb"}).status, 0);
  auto u32 = Tc({"filter", "add", "dev", "a1", "parent", "1:", "prio", "5", "protocol", "all", "u32", "match",
                 "u32", "0", "0", "classid", "1:1"});
  ASSERT_EQ(u32.status, 0) << u32.err;
  EXPECT_THAT(BareTc({"filter", "show", "dev", "a1"}).out, HasSubstr("u32"));
  // Either result is right, as long as it agrees with what the kernel has: success without
  // emulation, failure with it.
  EXPECT_EQ(Fw(0x10, 0xFFFFFFFF, 1, kFilterReplace, a1_, 0x00010000) == 0, !Emulated())
      << "fw under a real root is the kernel's, which has it or not";
  EXPECT_THAT(Tc({"filter", "show", "dev", "a1"}).out, HasSubstr("pref 5 u32"));
}

TEST_F(PtbFilters, ClassesAreTheModulesThreeWithSettableCounters) {
  STANDIN_RERUN(kernel_, true);
  Open();
  PtbSpec spec;
  // Two rates put two application slots in use, which the extended statistics report further down.
  spec.apps = {6250000, 3000000};
  ASSERT_EQ(AddPtb(a0_, kAdd, spec), 0);
  ClassStats third;
  third.counters.bytes = 7864320;
  third.counters.packets = 5000;
  third.counters.drops = 3;
  third.counters.overlimits = 40;
  third.ctokens = -7;
  third.apps[1].bytes = 1234;
  third.apps[1].drops = 10;
  // Classes are counted from 1 here, so 3 sets the one found at classes[2].
  ASSERT_TRUE(kernel_.SetClassStats(netns_->Path(), a0_, 3, third));

  auto classes = DumpClasses(a0_);
  ASSERT_EQ(classes.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(classes[i].kind, "ptb");
    EXPECT_EQ(classes[i].tc.handle, kPtbHandle + i + 1);
    EXPECT_EQ(classes[i].tc.parent, kPtbHandle);
    ASSERT_NE(FindAttr(classes[i].attrs, kTcaXstats), nullptr);
    // 240 bytes are 16 bytes of common fields and seven slots of 32 bytes each; the offsets used
    // below follow from that.
    EXPECT_EQ(FindAttr(classes[i].attrs, kTcaXstats)->data.size(), 240u);
  }
  // Reads at a byte offset within the attribute, since the layout a reader of the raw structure
  // depends on is what is being tested.
  auto u32at = [](const Attr* a, size_t off) {
    return ReadLe<uint32_t>(reinterpret_cast<const uint8_t*>(a->data.data()) + off);
  };
  const Attr* x = FindAttr(classes[2].attrs, kTcaXstats);
  EXPECT_EQ(static_cast<int32_t>(u32at(x, 8)), -7) << "CTokens";
  // Only ctokens was set above, so this value must come from the default.
  EXPECT_EQ(u32at(x, 0), 1000u) << "Tokens default to the full bucket";
  EXPECT_EQ(u32at(x, 12), 2u) << "App counts the slots in use";
  // Past the 16 common bytes and the first slot of 32, the second slot's byte count sits at offset
  // 8: 16 + 32 + 8 = 56. Its drops are at 16 + 32 + 28 = 76.
  EXPECT_EQ(ReadLe<uint64_t>(reinterpret_cast<const uint8_t*>(x->data.data()) + 16 + 32 + 8), 1234u);
  EXPECT_EQ(u32at(x, 16 + 32 + 28), 10u);
  const Attr* st = FindAttr(classes[2].attrs, kTcaStats);
  ASSERT_NE(st, nullptr);
  // The basic statistics begin with a 64-bit byte count and a 32-bit packet count, which puts
  // drops at 12 and overlimits at 16.
  EXPECT_EQ(ReadLe<uint64_t>(reinterpret_cast<const uint8_t*>(st->data.data())), 7864320u);
  EXPECT_EQ(u32at(st, 12), 3u);
  EXPECT_EQ(u32at(st, 16), 40u);

  auto shown = Tc({"-s", "class", "show", "dev", "a0"});
  EXPECT_THAT(shown.out, HasSubstr("class ptb ffee:3 parent ffee:"));
  EXPECT_THAT(shown.out, HasSubstr("Sent 7864320 bytes 5000 pkt (dropped 3, overlimits 40"));
  auto qdisc = Tc({"-s", "qdisc", "show", "dev", "a0"});
  // The other two classes were left at zero, so the sum equals the third class.
  EXPECT_THAT(qdisc.out, HasSubstr("Sent 7864320 bytes")) << "the root sums its classes";

  // The three classes come with the qdisc; a fourth, ffee:5, cannot be added.
  EXPECT_EQ(rtnl_->Request(TcRequest(kRtmNewTclass, kAdd, rtnl_->NextSeq(),
                                     TcHeader{0, a0_, kPtbHandle | 5, kPtbHandle, 0}, "ptb", PtbOptions({}))),
            EOPNOTSUPP);
  EXPECT_TRUE(DumpClasses(a1_).empty()) << "a line without ptb has no classes";
  // The setter reports failure when the interface has no ptb root to hold the counters.
  EXPECT_FALSE(kernel_.SetClassStats(netns_->Path(), a1_, 1, third));
}

// tc prints the text sent along with the error, so this covers the whole path from the refusal to
// what a user reads. The second check makes sure the refused qdisc is not listed.
TEST_F(PtbFilters, ErrorsCarryTheirTextToTc) {
  STANDIN_RERUN(kernel_, true);
  Open();
  auto r = Tc({"qdisc", "add", "dev", "a0", "root", "handle", "ffee:", "ptb"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("ptb: options required"));
  EXPECT_THAT(Tc({"qdisc", "show", "dev", "a0"}).out, Not(HasSubstr("ptb")));
}

// One line per answer: an ack's error number and text, or a listed
// message's type, flags, header (interface index left out) and attributes.
std::vector<std::string> Describe(const std::vector<NlMessage>& replies) {
  // Attributes are written as plain hex, so a difference in order, padding or value shows up when
  // two runs are compared as text.
  std::vector<std::string> out;
  char buf[128];
  for (const auto& m : replies) {
    if (auto a = ReadAck(m)) {
      out.push_back("ack " + std::to_string(a->first) + " '" + a->second + "'");
      continue;
    }
    if (m.hdr.type == kNlmsgDone) {
      out.push_back("done " + std::to_string(m.payload.size() >= 4 ? ReadLe<int32_t>(m.payload.data()) : 0));
      continue;
    }
    // A payload too short for the header gives zeros, so such an answer still yields a line to
    // compare.
    TcHeader h = ReadTcHeader(m.payload).value_or(TcHeader{});
    std::snprintf(buf, sizeof buf, "type %u flags 0x%x handle 0x%x parent 0x%x info 0x%x attrs ", m.hdr.type,
                  m.hdr.flags, h.handle, h.parent, h.info);
    std::string line = buf;
    for (size_t i = kTcmsgLen; i < m.payload.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", m.payload[i]);
      line += buf;
    }
    out.push_back(line);
  }
  // Silence gets a line of its own; otherwise the step would vanish from the output and the two
  // runs would no longer line up.
  if (out.empty()) out.push_back("no answer");
  return out;
}

// The same requests, answered by the stand-in's classifiers and by the
// kernel's own: every answer must be the same, down to the bytes.
TEST_F(PtbFilters, EmulatedClassifiersAnswerAsTheKernelsOwn) {
  // The test runs on two levels. The outer run starts itself again once per mode and compares the
  // printed answers; inside those runs Loaded is true, and the code after this block sends the
  // requests and prints them.
  if (!Loaded()) {
    if (Emulated())
      GTEST_SKIP() << "this kernel has no fw and cgroup of its own to compare the stand-in with";
    // each step's answers, in the order of the steps
    std::vector<std::pair<std::string, std::vector<std::string>>> answers[2];
    const char* modes[] = {"emulated", "kernel"};
    for (int i = 0; i < 2; ++i) {
      // The mode reaches the inner run through the environment. It is unset before the status is
      // checked, because a failed ASSERT returns at once and would leave it set for later tests.
      setenv("QOS_STANDIN_CLASSIFIER_MODE", modes[i], 1);
      auto r = kernel_.RunCurrentTest();
      unsetenv("QOS_STANDIN_CLASSIFIER_MODE");
      ASSERT_EQ(r.status, 0) << modes[i] << "\n" << r.out << r.err;
      std::istringstream in(r.out);
      for (std::string line; std::getline(in, line);) {
        // Only marked lines are answers; the rest is the test framework's own output.
        if (line.rfind("@@ ", 0) != 0) continue;
        // "@@ fw: ack 0 ''" splits into step "fw" and answer "ack 0 ''". The cut is at the first
        // colon followed by a space, so step names must not contain one.
        size_t colon = line.find(": ");
        std::string step = line.substr(3, colon - 3);
        // Lines of one step are gathered by comparing with the step before, so neighbouring steps
        // need different names or their answers would merge.
        if (answers[i].empty() || answers[i].back().first != step) answers[i].push_back({step, {}});
        answers[i].back().second.push_back(line.substr(colon + 2));
      }
    }
    // Two runs that printed nothing would be equal too, so an empty result has to fail. Equal
    // lengths are asserted next because the loop indexes both lists together.
    ASSERT_FALSE(answers[1].empty());
    ASSERT_EQ(answers[0].size(), answers[1].size());
    for (size_t i = 0; i < answers[0].size(); ++i) {
      EXPECT_EQ(answers[0][i].first, answers[1][i].first);
      EXPECT_EQ(answers[0][i].second, answers[1][i].second)
          << answers[0][i].first << ": the stand-in's answers first, the kernel's second";
    }
    return;
  }
  Open();
  // Extended acknowledgements bring the error text, which Describe prints, so the wording is
  // compared along with the number.
  rtnl_->ExtAck();
  auto step = [&](const std::string& name, const Bytes& request) {
    for (const auto& line : Describe(rtnl_->Talk(request)))
      std::printf("@@ %s: %s\n", name.c_str(), line.c_str());
    // Flushed after each step, so the answers so far are not lost in the buffer if a later step
    // ends the process.
    std::fflush(stdout);
  };
  auto info = [](uint16_t prio, uint16_t proto = kProtoAll) {
    return (static_cast<uint32_t>(prio) << 16) | proto;
  };
  // The class uses only the low byte of the priority, so priority 256 gives ffee:0.
  auto fw = [&](uint32_t mark, std::optional<uint32_t> mask, uint16_t prio, uint16_t flags = kFilterReplace) {
    return TcRequest(kRtmNewTfilter, flags, rtnl_->NextSeq(), TcHeader{0, a0_, mark, kPtbHandle, info(prio)},
                     "fw", FwOptions(0xFFEE0000u + (prio & 0xFF), mask));
  };
  auto cg = [&](uint32_t handle, uint16_t flags = kFilterReplace, uint16_t matches = 0, uint16_t prio = 256) {
    return TcRequest(kRtmNewTfilter, flags, rtnl_->NextSeq(),
                     TcHeader{0, a0_, handle, kPtbHandle, info(prio)}, "cgroup", CgroupOptions(matches));
  };
  auto del = [&](uint32_t handle, uint16_t prio, const std::optional<std::string>& kind,
                 uint16_t proto = kProtoAll) {
    return TcRequest(kRtmDelTfilter, kDelete, rtnl_->NextSeq(),
                     TcHeader{0, a0_, handle, kPtbHandle, info(prio, proto)}, kind);
  };
  auto get = [&](uint32_t handle, uint16_t prio, const std::string& kind, uint16_t flags) {
    return TcRequest(kRtmGetTfilter, flags, rtnl_->NextSeq(),
                     TcHeader{0, a0_, handle, kPtbHandle, info(prio)}, kind);
  };
  // Both arguments narrow the listing; left at zero they ask for everything on a0.
  auto dump = [&](uint32_t tcInfo = 0, uint32_t parent = 0) {
    return TcRequest(kRtmGetTfilter, kDump, rtnl_->NextSeq(), TcHeader{0, a0_, 0, parent, tcInfo});
  };

  // From here on the order of the steps matters: each request meets the state left by those before
  // it, and both modes go through the same sequence. No result is written down, as the kernel's
  // own answer is the expectation.
  step("ptb root", TcRequest(kRtmNewQdisc, kAdd, rtnl_->NextSeq(),
                             TcHeader{0, a0_, kPtbHandle, kRootHandle, 0}, "ptb", PtbOptions({})));
  step("fw", fw(0x1122, 0xFFFFFFEE, 2));
  step("fw again", fw(0x1122, 0xFFFFFFEE, 2));
  step("fw in the same bucket", fw(0x10, 0xFFFFFFEE, 2));
  // 0x1000 folds to the bucket of 0x10, so the dump further down also compares the order within a
  // bucket.
  step("fw in that bucket again", fw(0x1000, 0xFFFFFFEE, 2));
  step("fw at another priority", fw(0x3300, 0xFF00, 3));
  step("cgroup", cg(1));
  step("cgroup again", cg(1));
  step("fw of another mask", fw(0x2233, 0xFFFF, 2));
  // A missing mask is a case apart from a wrong one: it stands for the full mask, which this
  // classifier does not have either.
  step("fw without the mask", fw(0x2233, std::nullopt, 2));
  step("fw without a handle", fw(0, 0xFFFFFFEE, 2));
  step("fw without create", fw(0x3344, 0xFFFFFFEE, 2, kFlagRequest | kFlagAck));
  step("fw exclusive", fw(0x1122, 0xFFFFFFEE, 2, kFilterReplace | kFlagExcl));
  step("fw at the cgroup's priority", fw(0x1122, 0xFFFFFFEE, 256));
  step("fw of another protocol",
       TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                 TcHeader{0, a0_, 1, kPtbHandle, info(2, 0x0008)}, "fw", FwOptions(0xFFEE0002, 0xFFFFFFEE)));
  // A real handle with nothing to set; the step "empty fw" later sends the same without a handle,
  // and the two are judged differently by the kernel.
  step("fw without options", TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                                       TcHeader{0, a0_, 5, kPtbHandle, info(9)}, "fw"));
  // Priority 0 asks for one to be chosen, which needs the create flag that is absent here.
  step("fw without priority or create", fw(0x55, 0xFFFFFFFF, 0, kFlagRequest | kFlagAck));
  // Chain numbers have 28 bits, so 0x10000000 is the first one too large.
  step("fw at a chain past the limit",
       TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(), TcHeader{0, a0_, 5, kPtbHandle, info(9)},
                 "fw", FwOptions(0xFFEE0001, std::nullopt), 0x10000000u));
  step("cgroup of another handle", cg(7));
  step("cgroup without create", cg(1, kFlagRequest | kFlagAck));
  step("cgroup exclusive", cg(1, kFilterReplace | kFlagExcl));
  step("cgroup with a short tree", cg(1, kFilterReplace, 1, 9));
  step("unknown kind", TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                                 TcHeader{0, a0_, 1, kPtbHandle, info(9)}, "nosuch", Bytes{}));
  // Now with the create flag, so a priority is picked. The second request must get another one,
  // and the dump below shows which were chosen.
  step("fw, priority chosen", fw(0x44, 0xFFFFFFFF, 0));
  step("fw, priority chosen again", fw(0x45, 0xFFFFFFFF, 0));
  step("empty fw", TcRequest(kRtmNewTfilter, kFilterReplace, rtnl_->NextSeq(),
                             TcHeader{0, a0_, 0, kPtbHandle, info(20)}, "fw"));
  // Lists everything the accepted steps have built up, so a refused step that left something
  // behind in one mode only would be noticed here.
  step("dump", dump());
  // Priority 2 with protocol 0, which leaves the protocol open.
  step("dump of one priority", dump(info(2, 0)));
  step("dump of a class", dump(0, kPtbHandle | 1));
  step("get fw", get(0x1122, 2, "fw", kFlagRequest | kFlagAck));
  step("get missing fw", get(0x9999, 2, "fw", kFlagRequest | kFlagAck));
  step("get cgroup", get(1, 256, "cgroup", kFlagRequest | kFlagAck));
  step("delete missing handle", del(0x9999, 2, "fw"));
  step("delete missing priority", del(0x1122, 4, "fw"));
  step("delete of another kind", del(0x1122, 2, "cgroup"));
  // A flush takes no handle, and this one must leave the filters alone for the deletes that
  // follow.
  step("flush with a handle", del(0x1122, 0, std::nullopt, 0));
  step("delete cgroup by handle", del(1, 256, "cgroup"));
  step("delete fw", del(0x1122, 2, "fw"));
  // The same request a second time compares the answer for a filter that has just gone while
  // others remain at its priority.
  step("delete fw again", del(0x1122, 2, "fw"));
  step("delete the cgroup classifier", del(0, 256, "cgroup"));
  step("delete an fw classifier", del(0, 3, "fw"));
  step("dump after deletes", dump());
  step("flush", del(0, 0, std::nullopt, 0));
  step("dump after the flush", dump());
  // Flushing a chain that is already empty has an answer of its own to compare.
  step("flush again", del(0, 0, std::nullopt, 0));
  // Puts a filter back, so that the root below is deleted with one still attached.
  step("fw after the flush", fw(0x1122, 0xFFFFFFEE, 2));
  step("root deleted",
       TcRequest(kRtmDelQdisc, kDelete, rtnl_->NextSeq(), TcHeader{0, a0_, 0, kRootHandle, 0}));
  // With the root gone, neither request has a qdisc to refer to, and the answers to that are
  // compared as well.
  step("dump without the root", dump());
  step("fw without the root", fw(0x1122, 0xFFFFFFEE, 2));
}

}  // namespace
}  // namespace standin::test
