/*
 * Encodes and decodes hhf options, passing one attribute table to the shared helpers in both
 * directions.
 */
#include "tc/q_hhf.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Hhf>;
// The numbers are the wire types, so renumbering a row would give its value another meaning to the
// kernel.
constexpr Attr<Hhf> kHhfTable[] = {
    Row::Field<&Hhf::BacklogLimit>(1), Row::Field<&Hhf::Quantum>(2),    Row::Field<&Hhf::HHFlowsLimit>(3),
    Row::Field<&Hhf::ResetTimeout>(4), Row::Field<&Hhf::AdmitBytes>(5), Row::Field<&Hhf::EVICTTimeout>(6),
    Row::Field<&Hhf::NonHHWeight>(7),
};
}  // namespace

errors::Result<Bytes> marshalHhf(const Box<Hhf>& rec) { return marshalKind<Hhf>("Hhf", kHhfTable, rec); }

errors::Error unmarshalHhf(ByteView data, Hhf& rec) {
  return unmarshalKind<Hhf>("unmarshalHhf", kHhfTable, data, rec);
}

}  // namespace tc
