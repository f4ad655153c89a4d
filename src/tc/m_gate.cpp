/*
 * Converts Gate to attribute bytes and parses them back, using one table for both, so a row added
 * there serves sending and parsing alike.
 */
#include "tc/m_gate.h"

namespace tc {

namespace {
using Row = KindTable<Gate>;
// The template argument picks the member and with it the value's type, so the width of each value
// is decided in Gate, not here.
constexpr Attr<Gate> kGateTable[] = {
    Row::Field<&Gate::Parms>(2),     Row::Field<&Gate::Priority>(4),     Row::Field<&Gate::BaseTime>(6),
    Row::Field<&Gate::CycleTime>(7), Row::Field<&Gate::CycleTimeExt>(8), Row::Field<&Gate::Flags>(9),
    Row::Field<&Gate::ClockID>(10),  Row::ReadOnly<&Gate::Tm>(1),        Row::Pad(3),
};
}  // namespace

errors::Result<Bytes> marshalGate(const Box<Gate>& rec) {
  return detail::marshalActKind<Gate>("Gate", kGateTable, rec);
}

errors::Error unmarshalGate(ByteView data, Gate& rec) {
  return unmarshalKind<Gate>("UnmarshalGate", kGateTable, data, rec);
}

}  // namespace tc
