/*
 * Translates the mpls action to and from attributes with one table for both directions.
 */
#include "tc/m_mpls.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_MPLS_TM = 1,
  TCA_MPLS_PARMS = 2,
  TCA_MPLS_PAD = 3,
  TCA_MPLS_PROTO = 4,
  TCA_MPLS_LABEL = 5,
  TCA_MPLS_TC = 6,
  TCA_MPLS_TTL = 7,
  TCA_MPLS_BOS = 8,
};

using Row = KindTable<MPLS>;
// Proto is an EtherType, which the kernel expects in network byte order, so its row converts:
// 0x0800 goes out as the bytes 08 00. Label stays in host order and the single-byte members have
// no order, so they use plain rows.
constexpr Attr<MPLS> kMPLSTable[] = {
    Row::Field<&MPLS::Parms>(TCA_MPLS_PARMS), Row::BigEndian<&MPLS::Proto>(TCA_MPLS_PROTO),
    Row::Field<&MPLS::Label>(TCA_MPLS_LABEL), Row::Field<&MPLS::TC>(TCA_MPLS_TC),
    Row::Field<&MPLS::TTL>(TCA_MPLS_TTL),     Row::Field<&MPLS::BOS>(TCA_MPLS_BOS),
    Row::ReadOnly<&MPLS::Tm>(TCA_MPLS_TM),    Row::Pad(TCA_MPLS_PAD),
};
}  // namespace

errors::Result<Bytes> marshalMPLS(const Box<MPLS>& rec) {
  return detail::marshalActKind<MPLS>("MPLS", kMPLSTable, rec);
}

errors::Error unmarshalMPLS(Block data, MPLS& rec) {
  return unmarshalKind<MPLS>("unmarshalMPLS", kMPLSTable, data, rec);
}

}  // namespace tc
