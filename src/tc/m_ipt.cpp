/*
 * Converts Ipt records in both directions with one attribute table.
 */
#include "tc/m_ipt.h"

namespace tc {

namespace {
using Row = KindTable<Ipt>;
// No common parameter record appears here: the action's index and counts travel as attributes of
// their own, 3 and 4.
constexpr Attr<Ipt> kIptTable[] = {
    Row::Field<&Ipt::Table>(1), Row::Field<&Ipt::Hook>(2),  Row::Field<&Ipt::Index>(3),
    Row::Field<&Ipt::Cnt>(4),   Row::ReadOnly<&Ipt::Tm>(5), Row::Pad(7),
};
}  // namespace

errors::Result<Bytes> marshalIpt(const Box<Ipt>& rec) {
  return detail::marshalActKind<Ipt>("Ipt", kIptTable, rec);
}

errors::Error unmarshalIpt(ByteView data, Ipt& rec) {
  return unmarshalKind<Ipt>("UnmarshalIpt", kIptTable, data, rec);
}

}  // namespace tc
