/*
 * Converts Codel records to and from attribute bytes, with both directions reading the same table.
 */
#include "tc/q_codel.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Codel>;
// A new option needs a row here as well as a member in Codel, or nothing carries it.
constexpr Attr<Codel> kCodelTable[] = {
    Row::Field<&Codel::Target>(1), Row::Field<&Codel::Limit>(2),       Row::Field<&Codel::Interval>(3),
    Row::Field<&Codel::ECN>(4),    Row::Field<&Codel::CEThreshold>(5),
};
}  // namespace

errors::Result<Bytes> marshalCodel(const Box<Codel>& rec) {
  return marshalKind<Codel>("Codel", kCodelTable, rec);
}

errors::Error unmarshalCodel(ByteView data, Codel& rec) {
  return unmarshalKind<Codel>("unmarshalCodel", kCodelTable, data, rec);
}

}  // namespace tc
