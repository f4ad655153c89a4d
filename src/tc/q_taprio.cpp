/*
 * Encodes and decodes the options through one attribute table that both directions share.
 */
#include "tc/q_taprio.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<TaPrio>;
// The attribute numbers have gaps: 2, 4 and 7 have no row, so each row must state its number.
// Number 6 is padding and fills no member.
constexpr Attr<TaPrio> kTaPrioTable[] = {
    Row::Field<&TaPrio::PrioMap>(1),        Row::Field<&TaPrio::SchedBaseTime>(3),
    Row::Field<&TaPrio::SchedClockID>(5),   Row::Pad(6),
    Row::Field<&TaPrio::SchedCycleTime>(8), Row::Field<&TaPrio::SchedCycleTimeExtension>(9),
    Row::Field<&TaPrio::Flags>(10),         Row::Field<&TaPrio::TxTimeDelay>(11),
};
}  // namespace

errors::Result<Bytes> marshalTaPrio(const Box<TaPrio>& rec) {
  return marshalKind<TaPrio>("TaPrio", kTaPrioTable, rec);
}

errors::Error unmarshalTaPrio(ByteView data, TaPrio& rec) {
  return unmarshalKind<TaPrio>("unmarshalTaPrio", kTaPrioTable, data, rec);
}

}  // namespace tc
