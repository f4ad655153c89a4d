/*
 * Moves Gact records to and from attribute bytes, with both converters reading the same table.
 */
#include "tc/m_gact.h"

namespace tc {

namespace {
using Row = KindTable<Gact>;
// Prob is listed before Parms although its number is higher; each row carries its own number.
constexpr Attr<Gact> kGactTable[] = {
    Row::Field<&Gact::Prob>(3),
    Row::Field<&Gact::Parms>(2),
    Row::ReadOnly<&Gact::Tm>(1),
    Row::Pad(4),
};
}  // namespace

errors::Result<Bytes> marshalGact(const Box<Gact>& rec) {
  return detail::marshalActKind<Gact>("Gact", kGactTable, rec);
}

errors::Error unmarshalGact(ByteView data, Gact& rec) {
  return unmarshalKind<Gact>("UnmarshalGact", kGactTable, data, rec);
}

}  // namespace tc
