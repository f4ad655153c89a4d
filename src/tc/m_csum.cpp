/*
 * Encodes and decodes the csum action's record through one shared table.
 */
#include "tc/m_csum.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_CSUM_PARMS = 1,
  TCA_CSUM_TM = 2,
  TCA_CSUM_PAD = 3,
};

using Row = KindTable<Csum>;
constexpr Attr<Csum> kCsumTable[] = {
    Row::Field<&Csum::Parms>(TCA_CSUM_PARMS),
    Row::ReadOnly<&Csum::Tm>(TCA_CSUM_TM),
    Row::Pad(TCA_CSUM_PAD),
};
}  // namespace

// An absent record, or one with Tm set, is refused before any row is encoded.
errors::Result<Bytes> marshalCsum(const Box<Csum>& rec) {
  return detail::marshalActKind<Csum>("Csum", kCsumTable, rec);
}

errors::Error unmarshalCsum(Block data, Csum& rec) {
  return unmarshalKind<Csum>("UnmarshalCsum", kCsumTable, data, rec);
}

}  // namespace tc
