/*
 * Translates an Ets record to and from the netlink attributes of the ets options. One constexpr
 * table pairs attribute numbers with members, and both directions pass that same table to the
 * generic codec, so a row serves encoding and decoding alike.
 */
#include "tc/q_ets.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_ETS_NBANDS = 1,
  TCA_ETS_NSTRICT = 2,
  TCA_ETS_QUANTA = 3,
  // Serves twice: directly for a class's quantum, and as the type of each element inside the
  // TCA_ETS_QUANTA nest.
  TCA_ETS_QUANTA_BAND = 4,
  TCA_ETS_PRIOMAP = 5,
  TCA_ETS_PRIOMAP_BAND = 6,
};

using Row = KindTable<Ets>;
// the kernel parses the options strictly: its two lists need the nested flag
constexpr Attr<Ets> kEtsTable[] = {
    Row::Field<&Ets::NBands>(TCA_ETS_NBANDS),
    Row::Field<&Ets::NStrict>(TCA_ETS_NSTRICT),
    Row::Nested<&Ets::Quanta, &marshalList<uint32_t, TCA_ETS_QUANTA_BAND>, &unmarshalList<uint32_t>,
                kNlaFNested>(TCA_ETS_QUANTA),
    Row::Field<&Ets::QuantaBand>(TCA_ETS_QUANTA_BAND),
    Row::Nested<&Ets::PrioMap, &marshalList<uint8_t, TCA_ETS_PRIOMAP_BAND>, &unmarshalList<uint8_t>,
                kNlaFNested>(TCA_ETS_PRIOMAP),
};

}  // namespace

errors::Result<Bytes> marshalEts(const Box<Ets>& rec) { return marshalKind<Ets>("Ets", kEtsTable, rec); }

errors::Error unmarshalEts(Block data, Ets& rec) {
  return unmarshalKind<Ets>("unmarshalEts", kEtsTable, data, rec);
}

}  // namespace tc
