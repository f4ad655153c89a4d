/*
 * Converts between Csum and its attribute list, with one table serving both directions so that
 * they cannot disagree on a number.
 */
#include "tc/m_csum.h"

namespace tc {

namespace {
using Row = KindTable<Csum>;
// Number 3 has no member: it is filler the kernel uses to align 64-bit payloads.
constexpr Attr<Csum> kCsumTable[] = {
    Row::Field<&Csum::Parms>(1),
    Row::ReadOnly<&Csum::Tm>(2),
    Row::Pad(3),
};
}  // namespace

errors::Result<Bytes> marshalCsum(const Box<Csum>& rec) {
  return detail::marshalActKind<Csum>("Csum", kCsumTable, rec);
}

errors::Error unmarshalCsum(ByteView data, Csum& rec) {
  return unmarshalKind<Csum>("UnmarshalCsum", kCsumTable, data, rec);
}

}  // namespace tc
