/*
 * Drives both conversions of Mirred from one table.
 */
#include "tc/m_mirred.h"

namespace tc {

namespace {
using Row = KindTable<Mirred>;
// Padding holds number 3, between Parms and BlockID, so BlockID is 4 and not the number right
// after Parms.
constexpr Attr<Mirred> kMirredTable[] = {
    Row::Field<&Mirred::Parms>(2),
    Row::Field<&Mirred::BlockID>(4),
    Row::ReadOnly<&Mirred::Tm>(1),
    Row::Pad(3),
};
}  // namespace

errors::Result<Bytes> marshalMirred(const Box<Mirred>& rec) {
  return detail::marshalActKind<Mirred>("Mirred", kMirredTable, rec);
}

errors::Error unmarshalMirred(ByteView data, Mirred& rec) {
  return unmarshalKind<Mirred>("unmarshalMirred", kMirredTable, data, rec);
}

}  // namespace tc
