/*
 * Maps the connmark attribute list to and from a Connmark through one table that both directions
 * share, so a number changed there changes for sending and parsing alike.
 */
#include "tc/m_connmark.h"

namespace tc {

namespace {
using Row = KindTable<Connmark>;
constexpr Attr<Connmark> kConnmarkTable[] = {
    Row::Hook(1, &detail::encodeAlignedRecord<&Connmark::Parms, Connmark>,
              [](AttrReader& ar, Connmark& r) -> errors::Error {
                ConnmarkParam p;
                errors::Error err = unmarshalStruct(ar.Payload(), p);
                // Assigned before the error is returned, so Parms is engaged even after a failed
                // decode; callers must test the error.
                r.Parms = p;
                return err;
              }),
    Row::ReadOnly<&Connmark::Tm>(2),
    Row::Pad(3),
};
}  // namespace

errors::Result<Bytes> marshalConnmark(const Box<Connmark>& rec) {
  return detail::marshalActKind<Connmark>("Connmark", kConnmarkTable, rec);
}

errors::Error unmarshalConnmark(ByteView data, Connmark& rec) {
  return unmarshalKind<Connmark>("unmarshalConnmark", kConnmarkTable, data, rec);
}

}  // namespace tc
