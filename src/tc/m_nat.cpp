/*
 * Runs both directions of the Nat conversion off one table, in which a single fixed-size record
 * holds all the settings.
 */
#include "tc/m_nat.h"

namespace tc {

namespace {
using Row = KindTable<Nat>;
constexpr Attr<Nat> kNatTable[] = {
    Row::Field<&Nat::Parms>(1),
    Row::ReadOnly<&Nat::Tm>(2),
    Row::Pad(3),
};
}  // namespace

errors::Result<Bytes> marshalNat(const Box<Nat>& rec) {
  return detail::marshalActKind<Nat>("Nat", kNatTable, rec);
}

errors::Error unmarshalNat(ByteView data, Nat& rec) {
  return unmarshalKind<Nat>("unmarshalNat", kNatTable, data, rec);
}

}  // namespace tc
