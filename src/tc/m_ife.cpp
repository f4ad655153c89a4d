/*
 * Translates Ife to and from attribute bytes by one table. Parms alone needs hooks, because its
 * 22-byte record has to be padded when sent.
 */
#include "tc/m_ife.h"

namespace tc {

namespace {
using Row = KindTable<Ife>;

errors::Error decodeParms(AttrReader& ar, Ife& r) {
  IfeParms p;
  errors::Error err = unmarshalStruct(ar.Payload(), p);
  // Set even when unmarshalStruct fails, so an engaged Parms does not prove a good decode.
  r.Parms = p;
  return err;
}

constexpr Attr<Ife> kIfeTable[] = {
    Row::Hook(1, &detail::encodeAlignedRecord<&Ife::Parms, Ife>, &decodeParms),
    Row::Field<&Ife::SMac>(4),
    Row::Field<&Ife::DMac>(3),
    Row::Field<&Ife::Type>(5),
    Row::ReadOnly<&Ife::Tm>(2),
    Row::Pad(7),
};
}  // namespace

errors::Result<Bytes> marshalIfe(const Box<Ife>& rec) {
  return detail::marshalActKind<Ife>("Ife", kIfeTable, rec);
}

errors::Error unmarshalIfe(ByteView data, Ife& rec) {
  return unmarshalKind<Ife>("unmarshalIfe", kIfeTable, data, rec);
}

}  // namespace tc
