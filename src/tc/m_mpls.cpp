/*
 * Encodes and parses MPLS records by one table.
 */
#include "tc/m_mpls.h"

namespace tc {

namespace {
using Row = KindTable<MPLS>;
// Proto is the one big-endian row: the Ethernet type 0x8847 must travel as bytes 88 47, while the
// int16_t in the record reads -30649.
constexpr Attr<MPLS> kMPLSTable[] = {
    Row::Field<&MPLS::Parms>(2), Row::BigEndian<&MPLS::Proto>(4),
    Row::Field<&MPLS::Label>(5), Row::Field<&MPLS::TC>(6),
    Row::Field<&MPLS::TTL>(7),   Row::Field<&MPLS::BOS>(8),
    Row::ReadOnly<&MPLS::Tm>(1), Row::Pad(3),
};
}  // namespace

errors::Result<Bytes> marshalMPLS(const Box<MPLS>& rec) {
  return detail::marshalActKind<MPLS>("MPLS", kMPLSTable, rec);
}

errors::Error unmarshalMPLS(ByteView data, MPLS& rec) {
  return unmarshalKind<MPLS>("unmarshalMPLS", kMPLSTable, data, rec);
}

}  // namespace tc
