/*
 * Converts a TcIndex record to and from its attribute block; both directions run off one table, so
 * a row changes writing and reading together.
 */
#include "tc/f_tcindex.h"

#include "tc/f_common.h"

namespace tc {

namespace {
using Row = KindTable<TcIndex>;
// Rows are written in this order but found by number on reading; a number without a row, such as
// 6, ends decoding with an error.
constexpr Attr<TcIndex> kTcIndexTable[] = {
    Row::Field<&TcIndex::Hash>(1),    Row::Field<&TcIndex::Mask>(2),
    Row::Field<&TcIndex::Shift>(3),   Row::Field<&TcIndex::FallThrough>(4),
    Row::Field<&TcIndex::ClassID>(5), Row::Nested<&TcIndex::Actions, marshalActionList, unmarshalActions>(7),
};
}  // namespace

errors::Result<Bytes> marshalTcIndex(const Box<TcIndex>& rec) {
  return detail::marshalFilterKind<TcIndex>("TcIndex", kTcIndexTable, rec);
}

errors::Error unmarshalTcIndex(ByteView data, TcIndex& rec) {
  return unmarshalKind<TcIndex>("unmarshalTcIndex", kTcIndexTable, data, rec);
}

}  // namespace tc
