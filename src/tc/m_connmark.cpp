/*
 * Encodes and decodes the connmark action's record through one table, with a hook for the
 * parameters because their size is not a multiple of 4.
 */
#include "tc/m_connmark.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_CONNMARK_PARMS = 1,
  TCA_CONNMARK_TM = 2,
  TCA_CONNMARK_PAD = 3,
};

using Row = KindTable<Connmark>;
// A plain Field row would send the 22 bytes of ConnmarkParam unpadded; encodeAlignedRecord brings
// them to 24.
constexpr Attr<Connmark> kConnmarkTable[] = {
    Row::Hook(TCA_CONNMARK_PARMS, &detail::encodeAlignedRecord<&Connmark::Parms, Connmark>,
              [](AttrReader& ar, Connmark& r) -> errors::Error {
                ConnmarkParam p;
                errors::Error err = unmarshalStruct(ar.Payload(), p);
                // Set even when the read failed, as decodeField does.
                r.Parms = p;
                return err;
              }),
    Row::ReadOnly<&Connmark::Tm>(TCA_CONNMARK_TM),
    Row::Pad(TCA_CONNMARK_PAD),
};
}  // namespace

errors::Result<Bytes> marshalConnmark(const Box<Connmark>& rec) {
  return detail::marshalActKind<Connmark>("Connmark", kConnmarkTable, rec);
}

errors::Error unmarshalConnmark(Block data, Connmark& rec) {
  return unmarshalKind<Connmark>("unmarshalConnmark", kConnmarkTable, data, rec);
}

}  // namespace tc
