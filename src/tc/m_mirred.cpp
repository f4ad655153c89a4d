/*
 * Encodes and decodes the mirred action from one table, so a row added for a new member serves
 * marshalMirred and unmarshalMirred alike.
 */
#include "tc/m_mirred.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_MIRRED_TM = 1,
  TCA_MIRRED_PARMS = 2,
  TCA_MIRRED_PAD = 3,
  TCA_MIRRED_BLOCKID = 4,
};

using Row = KindTable<Mirred>;
// Tm holds times that the kernel reports, hence its read-only row.
constexpr Attr<Mirred> kMirredTable[] = {
    Row::Field<&Mirred::Parms>(TCA_MIRRED_PARMS),
    Row::Field<&Mirred::BlockID>(TCA_MIRRED_BLOCKID),
    Row::ReadOnly<&Mirred::Tm>(TCA_MIRRED_TM),
    Row::Pad(TCA_MIRRED_PAD),
};
}  // namespace

errors::Result<Bytes> marshalMirred(const Box<Mirred>& rec) {
  return detail::marshalActKind<Mirred>("Mirred", kMirredTable, rec);
}

errors::Error unmarshalMirred(Block data, Mirred& rec) {
  return unmarshalKind<Mirred>("unmarshalMirred", kMirredTable, data, rec);
}

}  // namespace tc
