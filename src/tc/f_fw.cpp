/*
 * Encodes and decodes the fw classifier through one attribute table, whose row order rather than
 * attribute number sets the encoding order: 1, 5, 3, 2, 4.
 */
#include "tc/f_fw.h"

#include "tc/f_common.h"

namespace tc {

namespace {
using Row = KindTable<Fw>;
constexpr Attr<Fw> kFwTable[] = {
    Row::Field<&Fw::ClassID>(1),
    Row::Field<&Fw::Mask>(5),
    Row::Field<&Fw::InDev>(3),
    Row::Nested<&Fw::Police, marshalPolice, unmarshalPolice>(2),
    Row::Nested<&Fw::Actions, marshalActionList, unmarshalActions>(4),
};
}  // namespace

errors::Result<Bytes> marshalFw(const Box<Fw>& rec) {
  return detail::marshalFilterKind<Fw>("Fw", kFwTable, rec);
}

errors::Error unmarshalFw(ByteView data, Fw& rec) {
  return unmarshalKind<Fw>("unmarshalFw", kFwTable, data, rec);
}

}  // namespace tc
