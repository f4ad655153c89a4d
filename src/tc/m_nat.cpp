/*
 * Codes the nat action through one table; the whole translation rule sits in the Parms record,
 * which leaves Tm and the padding as the other rows.
 */
#include "tc/m_nat.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_NAT_PARMS = 1,
  TCA_NAT_TM = 2,
  TCA_NAT_PAD = 3,
};

using Row = KindTable<Nat>;
constexpr Attr<Nat> kNatTable[] = {
    Row::Field<&Nat::Parms>(TCA_NAT_PARMS),
    Row::ReadOnly<&Nat::Tm>(TCA_NAT_TM),
    Row::Pad(TCA_NAT_PAD),
};
}  // namespace

errors::Result<Bytes> marshalNat(const Box<Nat>& rec) {
  return detail::marshalActKind<Nat>("Nat", kNatTable, rec);
}

errors::Error unmarshalNat(Block data, Nat& rec) {
  return unmarshalKind<Nat>("unmarshalNat", kNatTable, data, rec);
}

}  // namespace tc
