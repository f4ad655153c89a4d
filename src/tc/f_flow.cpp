/*
 * Encodes and decodes the flow classifier through one attribute table: 32-bit members as plain
 * fields, the match tree and the actions through their own nested codecs.
 */
#include "tc/f_flow.h"

#include "tc/f_common.h"

namespace tc {

namespace {
using Row = KindTable<Flow>;
// Rows stand in encoding order, not number order: PerTurb (12) and Ematch (11) go out before
// Actions (9).
constexpr Attr<Flow> kFlowTable[] = {
    Row::Field<&Flow::Keys>(1),
    Row::Field<&Flow::Mode>(2),
    Row::Field<&Flow::BaseClass>(3),
    Row::Field<&Flow::RShift>(4),
    Row::Field<&Flow::Addend>(5),
    Row::Field<&Flow::Mask>(6),
    Row::Field<&Flow::XOR>(7),
    Row::Field<&Flow::Divisor>(8),
    Row::Field<&Flow::PerTurb>(12),
    Row::Nested<&Flow::Ematch, marshalEmatch, unmarshalEmatch>(11),
    Row::Nested<&Flow::Actions, marshalActionList, unmarshalActions>(9),
};
}  // namespace

errors::Result<Bytes> marshalFlow(const Box<Flow>& rec) {
  return detail::marshalFilterKind<Flow>("Flow", kFlowTable, rec);
}

errors::Error unmarshalFlow(ByteView data, Flow& rec) {
  return unmarshalKind<Flow>("unmarshalFlow", kFlowTable, data, rec);
}

}  // namespace tc
