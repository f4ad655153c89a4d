#include "tc/q_fq_codel.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<FqCodel>;
constexpr Attr<FqCodel> kFqCodelTable[] = {
    Row::Field<&FqCodel::Target>(1),
    Row::Field<&FqCodel::Limit>(2),
    Row::Field<&FqCodel::Interval>(3),
    Row::Field<&FqCodel::ECN>(4),
    Row::Field<&FqCodel::Flows>(5),
    Row::Field<&FqCodel::Quantum>(6),
    Row::Field<&FqCodel::CEThreshold>(7),
    Row::Field<&FqCodel::DropBatchSize>(8),
    Row::Field<&FqCodel::MemoryLimit>(9),
    Row::Field<&FqCodel::CeThresholdSelector>(10),
    Row::Field<&FqCodel::CeThresholdMask>(11),
};
}  // namespace

errors::Result<Bytes> marshalFqCodel(const Box<FqCodel>& rec) {
  return marshalKind<FqCodel>("FqCodel", kFqCodelTable, rec);
}

errors::Error unmarshalFqCodel(ByteView data, FqCodel& rec) {
  return unmarshalKind<FqCodel>("unmarshalFqCodel", kFqCodelTable, data, rec);
}

}  // namespace tc
