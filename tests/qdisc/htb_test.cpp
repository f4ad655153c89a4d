// The htb tree: the classes and shares it gives a line, the objects it is
// built from, and the comparison with what a kernel reports.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "qdisc/qdisc.h"
#include "tc/core/core.h"

namespace {

using qdisc::AppClass;
using qdisc::HtbClassSpec;

constexpr uint64_t kMbit = 125000;

uint32_t cls(uint32_t minor) { return 0xFFEE0000u + minor; }

std::map<uint32_t, HtbClassSpec> byHandle(const std::vector<HtbClassSpec>& tree) {
  std::map<uint32_t, HtbClassSpec> out;
  for (const auto& c : tree) {
    EXPECT_TRUE(out.emplace(c.Handle, c).second) << std::hex << c.Handle;
  }
  return out;
}

// Ceiling 100, rate 50, one High application without a rate, one Low with 10.
TEST(HtbTree, LineWithOneRateLimitedLowApplication) {
  auto tree = qdisc::htbTree(100 * kMbit, 50 * kMbit, {{0x13, 10 * kMbit}});
  ASSERT_EQ(tree.size(), 8u);
  auto m = byHandle(tree);
  // the top class carries the whole line
  EXPECT_EQ(tree[0], (HtbClassSpec{cls(0x100), 0xFFEE0000u, 100 * kMbit, 100 * kMbit, 0, false}));
  // High: the line's rate; Mid and Low three quarters and a quarter of the rest
  EXPECT_EQ(m[cls(1)], (HtbClassSpec{cls(1), cls(0x100), 50 * kMbit, 100 * kMbit, 0, false}));
  EXPECT_EQ(m[cls(2)].Rate, 37500000u / 8 * 1);  // 37.5 Mbit/s
  EXPECT_EQ(m[cls(2)].Prio, 1u);
  EXPECT_EQ(m[cls(3)].Rate, 12500000u / 8);  // 12.5 Mbit/s
  EXPECT_EQ(m[cls(3)].Prio, 2u);
  // own leaves take what the applications leave of their class's guarantee
  EXPECT_EQ(m[cls(0x101)], (HtbClassSpec{cls(0x101), cls(1), 50 * kMbit, 100 * kMbit, 0, true}));
  EXPECT_EQ(m[cls(0x102)].Rate, m[cls(2)].Rate);
  EXPECT_EQ(m[cls(0x103)].Rate, m[cls(3)].Rate - 10 * kMbit);
  // the application is held to its rate
  EXPECT_EQ(m[cls(0x13)], (HtbClassSpec{cls(0x13), cls(3), 10 * kMbit, 10 * kMbit, 2, true}));
  // parents come before their children
  for (size_t i = 0; i < tree.size(); ++i) {
    bool parentBefore = tree[i].Parent == 0xFFEE0000u;
    for (size_t j = 0; j < i; ++j) parentBefore = parentBefore || tree[j].Handle == tree[i].Parent;
    EXPECT_TRUE(parentBefore) << std::hex << tree[i].Handle;
  }
}

// No leaf is guaranteed more than the line can send in total, whatever the
// request: the guarantees of the leaves never add up past the ceiling (give
// or take the minimum rate of classes left with nothing).
TEST(HtbTree, LeafGuaranteesStayWithinTheCeiling) {
  struct Case {
    const char* name;
    uint64_t ceil, rate;
    std::vector<AppClass> apps;
  } cases[] = {
      {"plain", 100 * kMbit, 50 * kMbit, {}},
      {"rate at the ceiling", 100 * kMbit, 100 * kMbit, {{0x12, 5 * kMbit}}},
      {"rate above the ceiling", 10 * kMbit, 20 * kMbit, {}},
      {"apps beyond their class",
       100 * kMbit,
       90 * kMbit,
       {{0x12, 50 * kMbit}, {0x22, 50 * kMbit}, {0x33, kMbit}}},
      {"app above the ceiling", 10 * kMbit, 5 * kMbit, {{0x11, 100 * kMbit}}},
      {"sixty-four-bit rates", uint64_t{40} << 30, uint64_t{20} << 30, {{0x21, uint64_t{8} << 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = qdisc::htbTree(c.ceil, c.rate, c.apps);
    uint64_t leaves = 0;
    size_t minimal = 0;
    for (const auto& s : tree) {
      EXPECT_LE(s.Rate, s.Ceil);
      EXPECT_LE(s.Ceil, c.ceil);
      EXPECT_GE(s.Rate, qdisc::kHtbMinRate);
      if (!s.Leaf) continue;
      leaves += s.Rate;
      if (s.Rate == qdisc::kHtbMinRate) ++minimal;
    }
    EXPECT_LE(leaves, c.ceil + minimal * qdisc::kHtbMinRate);
    for (const auto& a : c.apps) {
      auto m = byHandle(tree);
      ASSERT_TRUE(m.count(cls(a.Index)));
      EXPECT_EQ(m[cls(a.Index)].Ceil, std::min(a.Rate, c.ceil));
    }
  }
}

TEST(HtbTree, MalformedApplicationsAreLeftOut) {
  // no slot, no class, a class beyond Low, no rate, a second entry of one Index
  auto tree = qdisc::htbTree(
      100 * kMbit, 50 * kMbit,
      {{0x02, kMbit}, {0x10, kMbit}, {0x14, kMbit}, {0x21, 0}, {0x31, kMbit}, {0x31, 2 * kMbit}});
  auto m = byHandle(tree);
  EXPECT_EQ(tree.size(), 8u);
  ASSERT_TRUE(m.count(cls(0x31)));
  EXPECT_EQ(m[cls(0x31)].Ceil, kMbit);
}

TEST(HtbObjects, RootClassLeafAndCatchAll) {
  tc::Object root = qdisc::createHtbQdisc(4);
  EXPECT_EQ(root.IfIndex, 4u);
  EXPECT_EQ(root.Handle, 0xFFEE0000u);
  EXPECT_EQ(root.Parent, 0xFFFFFFFFu);
  EXPECT_EQ(root.Kind, "htb");
  ASSERT_TRUE(root.Htb && root.Htb->Init);
  EXPECT_EQ(root.Htb->Init->Defcls, 0x102u);
  EXPECT_EQ(root.Htb->Init->Version, 3u);

  HtbClassSpec wide{cls(1), cls(0x100), uint64_t{5} << 32, uint64_t{6} << 32, 0, false};
  tc::Object c = qdisc::createHtbClass(4, wide);
  ASSERT_TRUE(c.Htb && c.Htb->Parms);
  // htb refuses a zero 32-bit rate: wide rates announce themselves there
  EXPECT_EQ(c.Htb->Parms->Rate.Rate, 0xFFFFFFFFu);
  EXPECT_EQ(c.Htb->Rate64, uint64_t{5} << 32);
  EXPECT_EQ(c.Htb->Ceil64, uint64_t{6} << 32);
  EXPECT_EQ(c.Htb->Parms->Quantum, 200000u);
  EXPECT_EQ(c.Htb->Parms->Rate.Linklayer, 1);

  HtbClassSpec narrow{cls(0x13), cls(3), 10 * kMbit, 10 * kMbit, 2, true};
  c = qdisc::createHtbClass(4, narrow);
  EXPECT_EQ(c.Htb->Parms->Rate.Rate, 10 * kMbit);
  EXPECT_FALSE(c.Htb->Rate64);
  EXPECT_EQ(c.Htb->Parms->Prio, 2u);
  EXPECT_EQ(c.Htb->Parms->Buffer, tc::core::XmitTime(10 * kMbit, qdisc::kBurst));
  EXPECT_EQ(c.Parent, cls(3));

  tc::Object leaf = qdisc::createHtbLeaf(4, cls(0x13));
  EXPECT_EQ(leaf.Handle, 0x130000u);
  EXPECT_EQ(leaf.Parent, cls(0x13));
  EXPECT_EQ(leaf.Kind, "fq_codel");

  tc::Object f = qdisc::createHtbCatchAll(4, cls(2));
  EXPECT_EQ(f.Parent, cls(2));
  EXPECT_EQ(f.Kind, "u32");
  ASSERT_TRUE(f.U32 && f.U32->Sel);
  EXPECT_EQ(f.U32->ClassID, cls(0x102));
  EXPECT_EQ(f.U32->Sel->NKeys, 1u);
  EXPECT_EQ(f.Info >> 16, 1u);
}

// What the kernel would report for a tree built as specified.
struct Kernel {
  tc::Object root;
  std::vector<tc::Object> classes, qdiscs, filters;
};

Kernel reported(const std::vector<HtbClassSpec>& tree, bool leaves) {
  Kernel k;
  k.root = qdisc::createHtbQdisc(4);
  for (const auto& s : tree) {
    k.classes.push_back(qdisc::createHtbClass(4, s));
    // the kernel names the root itself as the top class's parent
    if (s.Parent == 0xFFEE0000u) k.classes.back().Parent = 0xFFFFFFFFu;
    if (s.Leaf && leaves) k.qdiscs.push_back(qdisc::createHtbLeaf(4, s.Handle));
  }
  for (uint32_t c = 1; c <= 3; ++c) {
    tc::Object header;  // the classifier's own entry, without a class
    header.Parent = cls(c);
    header.Kind = "u32";
    k.filters.push_back(header);
    k.filters.push_back(qdisc::createHtbCatchAll(4, cls(c)));
  }
  // classes of other qdiscs on the line (an fq_codel flow) are not the tree's
  tc::Object flow;
  flow.Kind = "fq_codel";
  flow.Handle = 0x130001;
  k.classes.push_back(flow);
  return k;
}

TEST(HtbTreeMatches, OnlyTheTreeAsBuiltMatches) {
  auto tree = qdisc::htbTree(100 * kMbit, 50 * kMbit, {{0x13, 10 * kMbit}});
  struct Case {
    const char* name;
    std::function<void(Kernel&)> change;
    bool leaves;
    bool want;
  } cases[] = {
      {"as built", [](Kernel&) {}, true, true},
      {"as built, no fq_codel", [](Kernel&) {}, false, true},
      {"root of another kind", [](Kernel& k) { k.root.Kind = "tbf"; }, true, false},
      {"root under another handle", [](Kernel& k) { k.root.Handle = 0x10000; }, true, false},
      {"other default class", [](Kernel& k) { k.root.Htb->Init->Defcls = 3; }, true, false},
      {"application rate changed",
       [](Kernel& k) {
         for (auto& c : k.classes)
           if (c.Handle == cls(0x13)) c.Htb->Parms->Ceil.Rate = 20 * kMbit;
       },
       true, false},
      {"line rate changed",
       [](Kernel& k) {
         for (auto& c : k.classes)
           if (c.Handle == cls(1)) c.Htb->Parms->Rate.Rate += 1;
       },
       true, false},
      {"class under another parent",
       [](Kernel& k) {
         for (auto& c : k.classes)
           if (c.Handle == cls(0x13)) c.Parent = cls(2);
       },
       true, false},
      {"leaf prio changed",
       [](Kernel& k) {
         for (auto& c : k.classes)
           if (c.Handle == cls(0x101)) c.Htb->Parms->Prio = 3;
       },
       true, false},
      {"class missing", [](Kernel& k) { k.classes.erase(k.classes.begin() + 2); }, true, false},
      {"class of an application no longer asked for",
       [](Kernel& k) {
         k.classes.push_back(qdisc::createHtbClass(4, {cls(0x22), cls(2), kMbit, kMbit, 1, true}));
       },
       true, false},
      {"fq_codel leaf missing", [](Kernel& k) { k.qdiscs.pop_back(); }, true, false},
      {"catch-all missing", [](Kernel& k) { k.filters.pop_back(); }, true, false},
      // nothing the codec could not read whole is the agent's own
      {"root not read whole", [](Kernel& k) { k.root.Raw.emplace().push_back({"unmarshalHtb", "", 99, {}}); },
       true, false},
      {"class not read whole",
       [](Kernel& k) {
         for (auto& c : k.classes)
           if (c.Handle == cls(0x13)) c.DecodeError = "attribute 6: short";
       },
       true, false},
      {"a class of another qdisc not read whole",
       [](Kernel& k) { k.classes.back().Raw.emplace().push_back({"extractXStats", "fq_codel", 4, {}}); }, true,
       true},
      {"leaf not read whole",
       [](Kernel& k) { k.qdiscs.back().Raw.emplace().push_back({"unmarshalFqCodel", "", 99, {}}); }, true,
       false},
      {"catch-all not read whole",
       [](Kernel& k) { k.filters.back().Raw.emplace().push_back({"extractActOptions", "pedit", 2, {}}); },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kernel k = reported(tree, c.leaves);
    c.change(k);
    EXPECT_EQ(qdisc::htbTreeMatches(k.root, k.classes, k.qdiscs, k.filters, tree, c.leaves), c.want);
  }
}

TEST(CompatKind, OnlyTbfAndHtb) {
  EXPECT_TRUE(qdisc::ValidCompatKind("tbf"));
  EXPECT_TRUE(qdisc::ValidCompatKind("htb"));
  for (const char* k : {"", "ptb", "HTB", "hfsc", "htb "}) EXPECT_FALSE(qdisc::ValidCompatKind(k)) << k;
}

}  // namespace
