/*
 * Converts Atm records to and from attribute bytes, with one table of type numbers driving both
 * directions.
 */
#include "tc/q_atm.h"

#include "tc/kind.h"

namespace tc {

namespace {
// the circuit's address goes first
using Row = KindTable<Atm>;
// Types 5, 1, 4, 6 are in writing order; don't sort them by number.
constexpr Attr<Atm> kAtmTable[] = {
    Row::Field<&Atm::Addr>(5),
    Row::Field<&Atm::FD>(1),
    Row::Field<&Atm::Excess>(4),
    Row::Field<&Atm::State>(6),
};
}  // namespace

errors::Result<Bytes> marshalAtm(const Box<Atm>& rec) { return marshalKind<Atm>("Atm", kAtmTable, rec); }

errors::Error unmarshalAtm(ByteView data, Atm& rec) {
  return unmarshalKind<Atm>("unmarshalAtm", kAtmTable, data, rec);
}

}  // namespace tc
