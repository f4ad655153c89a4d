/*
 * Encodes and decodes cbq options through a single attribute table shared by both directions.
 */
#include "tc/q_cbq.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Cbq>;
// Types 5 and 6 are ReadOnly rows: decoding fills Rate and RTab, but encoding skips them even when
// set.
constexpr Attr<Cbq> kCbqTable[] = {
    Row::Field<&Cbq::LssOpt>(1),      Row::Field<&Cbq::WrrOpt>(2),  Row::Field<&Cbq::FOpt>(3),
    Row::Field<&Cbq::OVLStrategy>(4), Row::ReadOnly<&Cbq::Rate>(5), Row::ReadOnly<&Cbq::RTab>(6),
    Row::Field<&Cbq::Police>(7),
};
}  // namespace

errors::Result<Bytes> marshalCbq(const Box<Cbq>& rec) { return marshalKind<Cbq>("Cbq", kCbqTable, rec); }

errors::Error unmarshalCbq(ByteView data, Cbq& rec) {
  return unmarshalKind<Cbq>("unmarshalCbq", kCbqTable, data, rec);
}

}  // namespace tc
