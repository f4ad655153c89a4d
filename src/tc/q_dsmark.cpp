/*
 * Encodes and decodes dsmark options from one table that serves both directions.
 */
#include "tc/q_dsmark.h"

#include "tc/kind.h"

namespace tc {

namespace {
// the flag goes last
using Row = KindTable<Dsmark>;
// Row order sets the order of writing, so type 3 follows 5; sorting the rows by number would
// change the bytes sent.
constexpr Attr<Dsmark> kDsmarkTable[] = {
    Row::Field<&Dsmark::Indices>(1), Row::Field<&Dsmark::DefaultIndex>(2), Row::Field<&Dsmark::Mask>(4),
    Row::Field<&Dsmark::Value>(5),   Row::Field<&Dsmark::SetTCIndex>(3),
};
}  // namespace

errors::Result<Bytes> marshalDsmark(const Box<Dsmark>& rec) {
  return marshalKind<Dsmark>("Dsmark", kDsmarkTable, rec);
}

errors::Error unmarshalDsmark(ByteView data, Dsmark& rec) {
  return unmarshalKind<Dsmark>("UnmarshalDsmark", kDsmarkTable, data, rec);
}

}  // namespace tc
