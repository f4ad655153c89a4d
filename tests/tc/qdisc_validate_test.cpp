/*
 * Checks which qdisc objects validateQdiscObject accepts for an add or a delete, and which
 * attributes it returns for them. Refusals are matched by error kind, some also by exact message.
 * For accepted objects types() reduces the options to their type numbers, so these comparisons pin
 * presence and order, not values.
 */
#include <gtest/gtest.h>

#include "tc/core/core.h"
#include "print.h"
#include "ptb_root.h"
#include "tc/tc.h"

namespace tc {
namespace {

std::vector<uint16_t> types(const std::vector<tcOption>& opts) {
  std::vector<uint16_t> out;
  for (const auto& o : opts) out.push_back(o.Type);
  return out;
}

TEST(ValidateQdiscObject, Refusals) {
  Object noDev = ptbRoot();
  noDev.IfIndex = 0;
  EXPECT_TRUE(errors::Is(validateQdiscObject(RTM_NEWQDISC, &noDev).error(), errors::ErrInvalidDeviceID));
  EXPECT_TRUE(errors::Is(validateQdiscObject(RTM_NEWQDISC, nullptr).error(), errors::ErrMissingArgument));

  // The kind is known but its Tbf member is unset, so the refusal names the missing part, Tbf, and
  // not the kind.
  Object tbf;
  tbf.IfIndex = 1;
  tbf.Kind = "tbf";
  auto r = validateQdiscObject(RTM_NEWQDISC, &tbf);
  EXPECT_TRUE(errors::Is(r.error(), errors::ErrMissingArgument)) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "Tbf: missing argument");

  Object fast;
  fast.IfIndex = 1;
  fast.Kind = "pfifo_fast";
  r = validateQdiscObject(RTM_NEWQDISC, &fast);
  EXPECT_TRUE(errors::Is(r.error(), errors::ErrNotImplemented));
  EXPECT_EQ(r.error().Message(), "pfifo_fast: functionality not yet implemented");
  // An empty kind is refused like an unsupported one; the message then has nothing before its
  // colon.
  fast.Kind = "";
  EXPECT_EQ(validateQdiscObject(RTM_NEWQDISC, &fast).error().Message(),
            ": functionality not yet implemented");
}

TEST(ValidateQdiscObject, ParameterlessKinds) {
  for (const char* kind : {"qfq", "clsact", "ingress"}) {
    Object o;
    o.IfIndex = 1;
    o.Kind = kind;
    auto add = validateQdiscObject(RTM_NEWQDISC, &o);
    ASSERT_TRUE(add) << kind << ": " << add.error().Message();
    EXPECT_EQ(types(*add), (std::vector<uint16_t>{TCA_KIND})) << kind;
    auto del = validateQdiscObject(RTM_DELQDISC, &o);
    ASSERT_TRUE(del) << kind;
    EXPECT_EQ(types(*del), (std::vector<uint16_t>{TCA_OPTIONS, TCA_KIND})) << kind;
    // A delete carries an options attribute without payload: length 4, just the header, then type
    // 2, both little-endian 16-bit numbers.
    auto block = marshalAttributes(*del);
    EXPECT_EQ(Bytes(block->begin(), block->begin() + 4), (Bytes{4, 0, 2, 0})) << kind;
  }
}

TEST(ValidateQdiscObject, StatisticsOnlyOnDelete) {
  Object o = ptbRoot();
  // A default Stats value is enough to be refused: presence decides, not content.
  o.Stats.emplace();
  auto rep = validateQdiscObject(RTM_NEWQDISC, &o);
  EXPECT_TRUE(errors::Is(rep.error(), errors::ErrNotImplemented));
  EXPECT_TRUE(validateQdiscObject(RTM_DELQDISC, &o));
  o.Stats.reset();
  o.XStats.emplace();
  EXPECT_FALSE(validateQdiscObject(RTM_NEWQDISC, &o));
  o.XStats.reset();
  o.Stats2.emplace();
  EXPECT_FALSE(validateQdiscObject(RTM_NEWQDISC, &o));
}

TEST(ValidateQdiscObject, OptionalAttributesInOrder) {
  Object o = ptbRoot();
  o.Chain = 1;
  // Zero is still a set value, so TCA_HW_OFFLOAD has to appear in the result.
  o.HwOffload = 0;
  o.IngressBlock = 2;
  o.EgressBlock = 3;
  o.Stab.emplace();
  o.Stab->Base.emplace();
  auto r = validateQdiscObject(RTM_NEWQDISC, &o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(types(*r), (std::vector<uint16_t>{TCA_OPTIONS, TCA_KIND, TCA_EGRESS_BLOCK, TCA_INGRESS_BLOCK,
                                              TCA_HW_OFFLOAD, TCA_CHAIN, TCA_STAB}));
}

}  // namespace
}  // namespace tc
