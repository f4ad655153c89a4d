/*
 * Encodes and decodes Defact through a single table, which ties each member to its attribute
 * number.
 */
#include "tc/m_defact.h"

namespace tc {

namespace {
using Row = KindTable<Defact>;
// Numbers, not row positions, identify the attributes: Tm is number 1 though its row is third.
constexpr Attr<Defact> kDefactTable[] = {
    Row::Field<&Defact::Parms>(2),
    Row::Field<&Defact::Data>(3),
    Row::ReadOnly<&Defact::Tm>(1),
    Row::Pad(4),
};
}  // namespace

errors::Result<Bytes> marshalDefact(const Box<Defact>& rec) {
  return detail::marshalActKind<Defact>("Defact", kDefactTable, rec);
}

errors::Error unmarshalDefact(ByteView data, Defact& rec) {
  return unmarshalKind<Defact>("unmarshalDefact", kDefactTable, data, rec);
}

}  // namespace tc
