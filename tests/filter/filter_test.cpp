/*
 * Checks the tc objects that the fw and cgroup builders return, the predicates that recognise the
 * agent's own filters, and the errors of the namespace wrappers. The predicate tests take a
 * builder's result, change one thing and expect a refusal, so builder and predicate have to change
 * together. No filter is installed: the wrappers are called only with a bad pid or an unknown
 * interface.
 */
#include <gtest/gtest.h>

#include "filter/filter.h"

namespace {

TEST(CreateFwFilter, MarkMaskAndPriority) {
  // The priority appears twice in the result. For 0x23 it is the upper half of Info, 0x00230300,
  // and the minor number of the class, 0xFFEE0023.
  struct Case {
    uint32_t mark, mask, priority;
    uint32_t info, classid;
  } cases[] = {
      {0x10, 0xF0, 1, 0x00010300, 0xFFEE0001},
      {0x1122, 0xFFFFFFEE, 2, 0x00020300, 0xFFEE0002},
      {0x2300, 0xFF00, 0x23, 0x00230300, 0xFFEE0023},
  };
  for (const auto& c : cases) {
    tc::Object obj = filter::createFwFilter("eth1", 4, c.mark, c.mask, c.priority);
    EXPECT_EQ(obj.IfIndex, 4u);
    // An fw filter has no field for the mark; its handle is the mark to compare.
    EXPECT_EQ(obj.Handle, c.mark);
    EXPECT_EQ(obj.Parent, 0xFFEE0000u);
    EXPECT_EQ(obj.Info, c.info) << std::hex << obj.Info;
    EXPECT_EQ(obj.Family, 0u);
    EXPECT_EQ(obj.Kind, "fw");
    ASSERT_TRUE(obj.Fw);
    EXPECT_EQ(obj.Fw->ClassID, c.classid);
    EXPECT_EQ(obj.Fw->Mask, c.mask);
    // Only class and mask are set. The options must also be encodable as they stand, which the
    // marshalFw check confirms.
    EXPECT_FALSE(obj.Fw->Police);
    EXPECT_FALSE(obj.Fw->InDev);
    EXPECT_FALSE(obj.Fw->Actions);
    EXPECT_FALSE(tc::marshalFw(obj.Fw).error());
  }
}

TEST(IsAgentFw, KnowsItsOwnClassifierAndNoVariation) {
  // The agent's mark for priority 0x11: the class byte under 0xFF00.
  EXPECT_EQ(filter::AgentFwMark(0x11), 0x1100u);
  // The mask covers only the second byte, so bits in the low byte of a packet's mark do not affect
  // the match: 0x1100 and 0x1134 both select class 0x11.
  EXPECT_EQ(filter::kAgentFwMask, 0xFF00u);
  const tc::Object own = filter::createFwFilter("eth1", 4, 0x1100, 0xFF00, 0x11);
  EXPECT_TRUE(filter::IsAgentFw(own, 0x1100, 0xFF00, 0x11));

  // Each case spoils one property. "other preference" changes only the upper half of Info, 0x11 to
  // 0x12, and "other protocol" only the lower. In the last two every compared field still agrees,
  // but the object was not read completely, so it must not be taken for the agent's own.
  struct Case {
    const char* name;
    void (*change)(tc::Object&);
  } cases[] = {
      {"other mark", [](tc::Object& o) { o.Handle = 0x1200; }},
      {"other mask", [](tc::Object& o) { o.Fw->Mask = 0xFFFF; }},
      {"no mask", [](tc::Object& o) { o.Fw->Mask.reset(); }},
      {"other class", [](tc::Object& o) { o.Fw->ClassID = 0xFFEE0012; }},
      {"no class", [](tc::Object& o) { o.Fw->ClassID.reset(); }},
      {"other preference", [](tc::Object& o) { o.Info = 0x00120300; }},
      {"other protocol", [](tc::Object& o) { o.Info = 0x00110008; }},
      {"other parent", [](tc::Object& o) { o.Parent = 0x00010000; }},
      {"other kind", [](tc::Object& o) { o.Kind = "u32"; }},
      {"no fw options", [](tc::Object& o) { o.Fw.reset(); }},
      {"not read whole", [](tc::Object& o) { o.Raw.emplace().push_back({"extractActOptions", "pedit", 2, {}}); }},
      {"did not read", [](tc::Object& o) { o.DecodeError = "attribute 1: short"; }},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps one change from hiding the next.
    tc::Object o = own;
    c.change(o);
    EXPECT_FALSE(filter::IsAgentFw(o, 0x1100, 0xFF00, 0x11)) << c.name;
  }
}

TEST(IsAgentCgroup, ByParentAndHandle) {
  tc::Object own = filter::createCgroupFilter("eth1", 6);
  EXPECT_TRUE(filter::IsAgentCgroup(own));
  tc::Object other = own;
  other.Handle = 2;
  EXPECT_FALSE(filter::IsAgentCgroup(other));
  other = own;
  other.Parent = 0x00010000;
  EXPECT_FALSE(filter::IsAgentCgroup(other));
  // This fw filter has the same parent and, through mark 1, the same handle as the cgroup filter,
  // so those two fields alone would not tell them apart.
  EXPECT_FALSE(filter::IsAgentCgroup(filter::createFwFilter("eth1", 6, 1, 1, 1)));
  other = own;
  // As with fw, a part left undecoded is enough to refuse an otherwise equal filter.
  other.Raw.emplace().push_back({"unmarshalEmatchTreeList", "7", 1, {}});
  EXPECT_FALSE(filter::IsAgentCgroup(other));
}

TEST(CreateCgroupFilter, EmptyMatchTreeUnderTheRoot) {
  tc::Object obj = filter::createCgroupFilter("eth1", 6);
  EXPECT_EQ(obj.IfIndex, 6u);
  EXPECT_EQ(obj.Handle, 1u);
  EXPECT_EQ(obj.Parent, 0xFFEE0000u);
  // Priority 0x0100 in the upper half, all protocols in the lower.
  EXPECT_EQ(obj.Info, 0x01000300u);
  EXPECT_EQ(obj.Kind, "cgroup");
  ASSERT_TRUE(obj.Cgroup && obj.Cgroup->Ematch);
  EXPECT_FALSE(obj.Cgroup->Actions);
  EXPECT_EQ(obj.Cgroup->Ematch->Hdr, tc::EmatchTreeHdr{});
  // The match list is present but empty, which differs from a list that was never set.
  ASSERT_TRUE(obj.Cgroup->Ematch->Matches);
  EXPECT_TRUE(obj.Cgroup->Ematch->Matches->empty());
  EXPECT_FALSE(tc::marshalCgroup(obj.Cgroup).error());
}

TEST(NamespaceWrappers, NegativePidAndMissingInterface) {
  tc::Object obj = filter::createFwFilter("x", 1, 1, 1, 1);
  // The pid is refused ahead of any complaint about the interface, in all four wrappers.
  EXPECT_TRUE(errors::Is(filter::DeleteFilter(-1, "x", obj), errors::ErrNetnsPidInvalid));
  EXPECT_TRUE(errors::Is(filter::GetFilters(-1, "x", 0).error(), errors::ErrNetnsPidInvalid));
  EXPECT_TRUE(errors::Is(filter::ReplaceFwFilter(-1, "x", 0, 1, 1, 1), errors::ErrNetnsPidInvalid));
  EXPECT_TRUE(errors::Is(filter::AddCgroupFilter(-1, "x", 0), errors::ErrNetnsPidInvalid));
  // Pid 0 passes the pid check, so the unknown name is what fails. An index of 0 or -1 does not
  // stand in for a name that cannot be found.
  EXPECT_TRUE(errors::Is(filter::GetFilters(0, "nosuchline0", 0).error(), errors::ErrInterfaceIndexInvalid));
  EXPECT_TRUE(
      errors::Is(filter::ReplaceFwFilter(0, "nosuchline0", 0, 1, 1, 1), errors::ErrInterfaceIndexInvalid));
  EXPECT_TRUE(errors::Is(filter::AddCgroupFilter(0, "nosuchline0", -1), errors::ErrInterfaceIndexInvalid));
}

}  // namespace
