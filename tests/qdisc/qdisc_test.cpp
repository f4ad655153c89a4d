#include <gtest/gtest.h>

#include <functional>

#include "qdisc/qdisc.h"
#include "tc/core/core.h"

namespace {

using tc::core::Time2Tick;

TEST(CreatePtbQdisc, ProbeValues) {
  tc::Object obj = qdisc::createPtbQdisc(7, 25000000, 12500000, {6250000});
  EXPECT_EQ(obj.IfIndex, 7u);
  EXPECT_EQ(obj.Handle, 0xFFEE0000u);
  EXPECT_EQ(obj.Parent, 0xFFFFFFFFu);
  EXPECT_EQ(obj.Family, 0u);
  EXPECT_EQ(obj.Info, 0u);
  EXPECT_EQ(obj.Kind, "ptb");
  EXPECT_FALSE(obj.Tbf.has_value());
  ASSERT_TRUE(obj.Ptb && obj.Ptb->Parms);
  const tc::PtbQopt& p = *obj.Ptb->Parms;
  EXPECT_EQ(p.Rate.Rate, 12500000u);
  EXPECT_EQ(p.Rate.Linklayer, 1);
  EXPECT_EQ(p.Ceil.Rate, 25000000u);
  EXPECT_EQ(p.Ceil.Linklayer, 1);
  EXPECT_EQ(p.Limit, 756072u);
  EXPECT_EQ(p.CLimit, 1381072u);
  // A buffer is the time 131072 bytes take at the given rate, cut to whole microseconds before the
  // tick conversion: 131072 * 1000000 / 12500000 = 10485.76, so 10485.
  EXPECT_EQ(p.Buffer, Time2Tick(10485));
  EXPECT_EQ(p.CBuffer, Time2Tick(5242));
  EXPECT_EQ(p.Mtu, 0u);
  EXPECT_EQ(p.Pad, 0u);
  EXPECT_EQ(p.Apps[0].Rate, 6250000u);
  EXPECT_EQ(p.Apps[0].Limit, 443572u);
  EXPECT_EQ(p.Apps[0].Buffer, Time2Tick(20971));
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(p.Apps[i], tc::PtbVirtOpt{}) << i;
  EXPECT_EQ(obj.Ptb->Burst, 131072u);
  EXPECT_FALSE(obj.Ptb->Pburst);
  EXPECT_FALSE(obj.Ptb->Rate64);
  EXPECT_FALSE(obj.Ptb->Ceil64);
  // The object is what the codec accepts for a replace.
  EXPECT_FALSE(tc::marshalPtb(obj.Ptb).error());
}

TEST(CreatePtbQdisc, LimitAndBufferOfOneMegabytePerSecond) {
  tc::Object obj = qdisc::createPtbQdisc(1, 2000000, 1000000, {});
  EXPECT_EQ(obj.Ptb->Parms->Limit, 181072u);
  EXPECT_EQ(obj.Ptb->Parms->Buffer, Time2Tick(131072));
}

TEST(CreatePtbQdisc, WideRatesGoToTheSixtyFourBitAttributes) {
  const uint64_t big = uint64_t{1} << 32;
  tc::Object obj = qdisc::createPtbQdisc(1, big + 5, big, {});
  // Neither value fits in 32 bits, and truncating big + 5 would leave a rate of 5. The narrow
  // field is zero instead and the attribute holds the full value.
  EXPECT_EQ(obj.Ptb->Parms->Ceil.Rate, 0u);
  EXPECT_EQ(obj.Ptb->Parms->Rate.Rate, 0u);
  EXPECT_EQ(obj.Ptb->Ceil64, big + 5);
  EXPECT_EQ(obj.Ptb->Rate64, big);

  // 2^32 - 1 is the largest rate that still fits, so it stays in the narrow field while the
  // ceiling, one higher, moves to its attribute.
  tc::Object narrow = qdisc::createPtbQdisc(1, big, 4294967295u, {});
  EXPECT_EQ(narrow.Ptb->Parms->Rate.Rate, 4294967295u);
  EXPECT_FALSE(narrow.Ptb->Rate64);
  EXPECT_EQ(narrow.Ptb->Ceil64, big);
}

TEST(CreatePtbQdisc, KeepsTheFirstSevenApplicationRates) {
  // Eight rates meet seven slots: the order is kept and the 8000000 is dropped without an error.
  std::vector<uint64_t> rates = {1000000, 2000000, 3000000, 4000000, 5000000, 6000000, 7000000, 8000000};
  tc::Object obj = qdisc::createPtbQdisc(1, 100000000, 50000000, rates);
  const auto& apps = obj.Ptb->Parms->Apps;
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(apps[i].Rate, rates[i]) << i;
    EXPECT_EQ(apps[i].Limit, static_cast<uint32_t>(rates[i] / 20 + 131072)) << i;
  }
}

TEST(CreatePtbQdisc, ZeroApplicationRateHasTheLargestBuffer) {
  tc::Object obj = qdisc::createPtbQdisc(1, 25000000, 12500000, {0, 6250000});
  const auto& apps = obj.Ptb->Parms->Apps;
  EXPECT_EQ(apps[0].Rate, 0u);
  EXPECT_EQ(apps[0].Limit, 131072u);
  // The burst time has no finite value at rate zero, so the buffer is the 32-bit maximum. The slot
  // is not skipped either: 6250000 stays second.
  EXPECT_EQ(apps[0].Buffer, 0xFFFFFFFFu);
  EXPECT_EQ(apps[1].Buffer, Time2Tick(20971));
}

TEST(CreateTbfQdisc, RunsAtTheGivenRateAndRefusesWideRates) {
  auto obj = qdisc::createTbfQdisc(9, 12500000);
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->Kind, "tbf");
  EXPECT_EQ(obj->Handle, 0xFFEE0000u);
  EXPECT_EQ(obj->Parent, 0xFFFFFFFFu);
  EXPECT_EQ(obj->IfIndex, 9u);
  ASSERT_TRUE(obj->Tbf && obj->Tbf->Parms);
  EXPECT_EQ(obj->Tbf->Parms->Rate.Rate, 12500000u);
  EXPECT_EQ(obj->Tbf->Parms->Rate.Linklayer, 1);
  EXPECT_EQ(obj->Tbf->Parms->PeakRate, tc::RateSpec{});
  EXPECT_EQ(obj->Tbf->Parms->Limit, 756072u);
  EXPECT_EQ(obj->Tbf->Parms->Buffer, Time2Tick(10485));
  EXPECT_EQ(obj->Tbf->Parms->Mtu, 0u);
  EXPECT_EQ(obj->Tbf->Burst, 131072u);
  EXPECT_FALSE(obj->Tbf->Pburst);

  EXPECT_TRUE(qdisc::createTbfQdisc(1, 4294967295u).has_value());
  EXPECT_FALSE(qdisc::createTbfQdisc(1, uint64_t{1} << 32).has_value());
}

TEST(NamespaceWrappers, NegativePidIsInvalid) {
  EXPECT_TRUE(errors::Is(qdisc::GetQdisc(-1).error(), errors::ErrNetnsPidInvalid));
  EXPECT_TRUE(errors::Is(qdisc::setQdiscByNetNSPid(qdisc::Mode::Ptb, -1, false, "x", 0, 2, 1, {}), errors::ErrNetnsPidInvalid));
  EXPECT_TRUE(errors::Is(qdisc::ClearQdisc(-1, "x", 0), errors::ErrNetnsPidInvalid));
}

TEST(NamespaceWrappers, MissingInterfaceIsAnInvalidIndex) {
  EXPECT_TRUE(errors::Is(qdisc::ClearQdisc(0, "nosuchline0", 0), errors::ErrInterfaceIndexInvalid));
  EXPECT_TRUE(errors::Is(qdisc::setQdiscByNetNSPid(qdisc::Mode::Ptb, 0, false, "nosuchline0", -3, 2, 1, {}),
                         errors::ErrInterfaceIndexInvalid));
}

TEST(Mode, NamesTheRootKindAndWhetherLinesGetClasses) {
  struct Case {
    qdisc::Mode mode;
    std::string_view kind;
    bool classful, compatible;
  };
  for (const Case& c : {Case{qdisc::Mode::Tbf, "tbf", false, true}, Case{qdisc::Mode::Ptb, "ptb", true, false},
                        Case{qdisc::Mode::Htb, "htb", true, true}, Case{qdisc::Mode::HtbFqCodel, "htb", true, true},
                        Case{qdisc::Mode::TbfFqCodel, "tbf", false, true}}) {
    EXPECT_EQ(qdisc::KindOf(c.mode), c.kind);
    EXPECT_EQ(qdisc::IsClassful(c.mode), c.classful) << c.kind;
    EXPECT_EQ(qdisc::IsCompatible(c.mode), c.compatible) << c.kind;
  }
}

// The tbf leaf matches only as the agent builds it.
TEST(TbfLeaf, MatchesOnlyTheAgentsOwnLeaf) {
  tc::Object leaf = qdisc::createTbfLeaf(3);
  EXPECT_EQ(leaf.Handle, 0xFFEF0000u);
  EXPECT_EQ(leaf.Parent, 0xFFEE0001u);
  EXPECT_TRUE(qdisc::tbfLeafMatches(&leaf));
  EXPECT_FALSE(qdisc::tbfLeafMatches(nullptr));
  struct Case {
    const char* name;
    std::function<void(tc::Object&)> change;
  } cases[] = {
      {"another kind", [](tc::Object& o) { o.Kind = "pfifo"; }},
      {"another handle", [](tc::Object& o) { o.Handle = 0x00050000; }},
      {"ECN off", [](tc::Object& o) { o.FqCodel->ECN = 0; }},
      {"no options", [](tc::Object& o) { o.FqCodel.reset(); }},
  };
  for (const auto& c : cases) {
    tc::Object o = leaf;
    c.change(o);
    EXPECT_FALSE(qdisc::tbfLeafMatches(&o)) << c.name;
  }
}

}  // namespace
