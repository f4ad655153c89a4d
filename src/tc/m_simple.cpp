/*
 * Encodes and decodes the verdict and text of the simple action through one table that
 * marshalDefact and unmarshalDefact share.
 */
#include "tc/m_simple.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_DEF_TM = 1,
  TCA_DEF_PARMS = 2,
  TCA_DEF_DATA = 3,
  TCA_DEF_PAD = 4,
};

using Row = KindTable<Defact>;
// Data has a plain row, and no length limit is set on the text here.
constexpr Attr<Defact> kDefactTable[] = {
    Row::Field<&Defact::Parms>(TCA_DEF_PARMS),
    Row::Field<&Defact::Data>(TCA_DEF_DATA),
    Row::ReadOnly<&Defact::Tm>(TCA_DEF_TM),
    Row::Pad(TCA_DEF_PAD),
};
}  // namespace

errors::Result<Bytes> marshalDefact(const Box<Defact>& rec) {
  return detail::marshalActKind<Defact>("Defact", kDefactTable, rec);
}

errors::Error unmarshalDefact(Block data, Defact& rec) {
  return unmarshalKind<Defact>("unmarshalDefact", kDefactTable, data, rec);
}

}  // namespace tc
