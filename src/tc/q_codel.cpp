/*
 * Converts codel options to and from netlink attributes through one table that serves both
 * directions.
 */
#include "tc/q_codel.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_CODEL_TARGET = 1,
  TCA_CODEL_LIMIT = 2,
  TCA_CODEL_INTERVAL = 3,
  TCA_CODEL_ECN = 4,
  TCA_CODEL_CE_THRESHOLD = 5,
};

using Row = KindTable<Codel>;
// All members are plain 32-bit numbers, so no row needs a hook or padding. A time goes in as held,
// so the caller converts to microseconds first.
constexpr Attr<Codel> kCodelTable[] = {
    Row::Field<&Codel::Target>(TCA_CODEL_TARGET),
    Row::Field<&Codel::Limit>(TCA_CODEL_LIMIT),
    Row::Field<&Codel::Interval>(TCA_CODEL_INTERVAL),
    Row::Field<&Codel::ECN>(TCA_CODEL_ECN),
    Row::Field<&Codel::CEThreshold>(TCA_CODEL_CE_THRESHOLD),
};
}  // namespace

errors::Result<Bytes> marshalCodel(const Box<Codel>& rec) {
  return marshalKind<Codel>("Codel", kCodelTable, rec);
}

errors::Error unmarshalCodel(Block data, Codel& rec) {
  return unmarshalKind<Codel>("unmarshalCodel", kCodelTable, data, rec);
}

}  // namespace tc
