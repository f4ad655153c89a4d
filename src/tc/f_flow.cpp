/*
 * Codes the flow classifier through one table used in both directions. The numeric settings are
 * plain fields, while the match tree and the action list are nested attributes with shared codecs.
 */
#include "tc/f_flow.h"

#include "tc/f_common.h"

namespace tc {

namespace {
// Wire numbers: the jump from 9 to 11 is deliberate to the numbering and must not be closed up.
enum : uint16_t {
  TCA_FLOW_KEYS = 1,
  TCA_FLOW_MODE = 2,
  TCA_FLOW_BASECLASS = 3,
  TCA_FLOW_RSHIFT = 4,
  TCA_FLOW_ADDEND = 5,
  TCA_FLOW_MASK = 6,
  TCA_FLOW_XOR = 7,
  TCA_FLOW_DIVISOR = 8,
  TCA_FLOW_ACT = 9,
  TCA_FLOW_EMATCHES = 11,
  TCA_FLOW_PERTURB = 12,
};

using Row = KindTable<Flow>;
constexpr Attr<Flow> kFlowTable[] = {
    Row::Field<&Flow::Keys>(TCA_FLOW_KEYS),
    Row::Field<&Flow::Mode>(TCA_FLOW_MODE),
    Row::Field<&Flow::BaseClass>(TCA_FLOW_BASECLASS),
    Row::Field<&Flow::RShift>(TCA_FLOW_RSHIFT),
    Row::Field<&Flow::Addend>(TCA_FLOW_ADDEND),
    Row::Field<&Flow::Mask>(TCA_FLOW_MASK),
    Row::Field<&Flow::XOR>(TCA_FLOW_XOR),
    Row::Field<&Flow::Divisor>(TCA_FLOW_DIVISOR),
    Row::Field<&Flow::PerTurb>(TCA_FLOW_PERTURB),
    Row::Nested<&Flow::Ematch, marshalEmatch, unmarshalEmatch>(TCA_FLOW_EMATCHES),
    Row::Nested<&Flow::Actions, marshalActionList, unmarshalActions>(TCA_FLOW_ACT),
};
}  // namespace

// An absent record is an error, but an absent member is not a failure by itself.
errors::Result<Bytes> marshalFlow(const Box<Flow>& rec) {
  return detail::marshalFilterKind<Flow>("Flow", kFlowTable, rec);
}

errors::Error unmarshalFlow(Block data, Flow& rec) {
  return unmarshalKind<Flow>("unmarshalFlow", kFlowTable, data, rec);
}

}  // namespace tc
