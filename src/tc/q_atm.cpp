/*
 * Converts the options of the atm queueing discipline to and from netlink attributes, using one
 * table for both directions.
 */
#include "tc/q_atm.h"

#include "tc/kind.h"

namespace tc {

namespace {
// The gap between 1 and 4 must stay, since the kernel fixes these numbers and closing it would
// relabel the later attributes.
enum : uint16_t {
  TCA_ATM_FD = 1,
  TCA_ATM_EXCESS = 4,
  TCA_ATM_ADDR = 5,
  TCA_ATM_STATE = 6,
};

// the circuit's address goes first
using Row = KindTable<Atm>;
constexpr Attr<Atm> kAtmTable[] = {
    Row::Field<&Atm::Addr>(TCA_ATM_ADDR),
    Row::Field<&Atm::FD>(TCA_ATM_FD),
    Row::Field<&Atm::Excess>(TCA_ATM_EXCESS),
    Row::Field<&Atm::State>(TCA_ATM_STATE),
};
}  // namespace

errors::Result<Bytes> marshalAtm(const Box<Atm>& rec) { return marshalKind<Atm>("Atm", kAtmTable, rec); }

errors::Error unmarshalAtm(Block data, Atm& rec) {
  return unmarshalKind<Atm>("unmarshalAtm", kAtmTable, data, rec);
}

}  // namespace tc
