#include "tc/f_tcindex.h"

#include "tc/f_common.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_TCINDEX_HASH = 1,
  TCA_TCINDEX_MASK = 2,
  TCA_TCINDEX_SHIFT = 3,
  TCA_TCINDEX_FALL_THROUGH = 4,
  TCA_TCINDEX_CLASSID = 5,
  TCA_TCINDEX_ACT = 7,
};

using Row = KindTable<TcIndex>;
constexpr Attr<TcIndex> kTcIndexTable[] = {
    Row::Field<&TcIndex::Hash>(TCA_TCINDEX_HASH),
    Row::Field<&TcIndex::Mask>(TCA_TCINDEX_MASK),
    Row::Field<&TcIndex::Shift>(TCA_TCINDEX_SHIFT),
    Row::Field<&TcIndex::FallThrough>(TCA_TCINDEX_FALL_THROUGH),
    Row::Field<&TcIndex::ClassID>(TCA_TCINDEX_CLASSID),
    Row::Nested<&TcIndex::Actions, marshalActionList, unmarshalActions>(TCA_TCINDEX_ACT),
};
}  // namespace

errors::Result<Bytes> marshalTcIndex(const Box<TcIndex>& rec) {
  return detail::marshalFilterKind<TcIndex>("TcIndex", kTcIndexTable, rec);
}

errors::Error unmarshalTcIndex(Block data, TcIndex& rec) {
  return unmarshalKind<TcIndex>("unmarshalTcIndex", kTcIndexTable, data, rec);
}

}  // namespace tc
