/*
 * Encodes and decodes the options through one attribute table.
 */
#include "tc/q_red.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Red>;
// The numbers skip 2, so a row's position does not give its attribute type.
constexpr Attr<Red> kRedTable[] = {
    Row::Field<&Red::Parms>(1),
    Row::Field<&Red::MaxP>(3),
};
}  // namespace

errors::Result<Bytes> marshalRed(const Box<Red>& rec) { return marshalKind<Red>("Red", kRedTable, rec); }

errors::Error unmarshalRed(ByteView data, Red& rec) {
  return unmarshalKind<Red>("unmarshalRed", kRedTable, data, rec);
}

}  // namespace tc
