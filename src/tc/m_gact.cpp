/*
 * Maps a Gact record to its attributes and back through one table, which marshalGact gives to
 * marshalActKind and unmarshalGact to unmarshalKind.
 */
#include "tc/m_gact.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_GACT_TM = 1,
  TCA_GACT_PARMS = 2,
  TCA_GACT_PROB = 3,
  TCA_GACT_PAD = 4,
};

using Row = KindTable<Gact>;
// Prob is listed before Parms although its id is higher; a row is tied to its attribute by the id
// it names.
constexpr Attr<Gact> kGactTable[] = {
    Row::Field<&Gact::Prob>(TCA_GACT_PROB),
    Row::Field<&Gact::Parms>(TCA_GACT_PARMS),
    Row::ReadOnly<&Gact::Tm>(TCA_GACT_TM),
    Row::Pad(TCA_GACT_PAD),
};
}  // namespace

errors::Result<Bytes> marshalGact(const Box<Gact>& rec) {
  return detail::marshalActKind<Gact>("Gact", kGactTable, rec);
}

errors::Error unmarshalGact(Block data, Gact& rec) {
  return unmarshalKind<Gact>("UnmarshalGact", kGactTable, data, rec);
}

}  // namespace tc
