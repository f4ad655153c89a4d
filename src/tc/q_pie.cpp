/*
 * Encodes and decodes the options as netlink attributes, with one table driving both directions.
 */
#include "tc/q_pie.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Pie>;
// The number beside a member is its attribute type on the wire, so changing one alters sending and
// reading alike.
constexpr Attr<Pie> kPieTable[] = {
    Row::Field<&Pie::Target>(1),   Row::Field<&Pie::Limit>(2),
    Row::Field<&Pie::TUpdate>(3),  Row::Field<&Pie::Alpha>(4),
    Row::Field<&Pie::Beta>(5),     Row::Field<&Pie::ECN>(6),
    Row::Field<&Pie::Bytemode>(7), Row::Field<&Pie::DqRateEstimator>(8),
};
}  // namespace

errors::Result<Bytes> marshalPie(const Box<Pie>& rec) { return marshalKind<Pie>("Pie", kPieTable, rec); }

errors::Error unmarshalPie(ByteView data, Pie& rec) {
  return unmarshalKind<Pie>("extractPieOptions", kPieTable, data, rec);
}

}  // namespace tc
