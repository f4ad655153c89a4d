/*
 * Maps the ActBpf record to its numbered attributes through one table used for both directions.
 */
#include "tc/m_bpf.h"

namespace tc {

namespace {
using Row = KindTable<ActBpf>;
// Tm is only read, and marshalActKind refuses a record that has it set, so a decoded action must
// drop it before being sent again.
constexpr Attr<ActBpf> kActBpfTable[] = {
    Row::Field<&ActBpf::Name>(6),  Row::Field<&ActBpf::Tag>(8),   Row::Field<&ActBpf::FD>(5),
    Row::Field<&ActBpf::ID>(9),    Row::Field<&ActBpf::Ops>(4),   Row::Field<&ActBpf::OpsLen>(3),
    Row::Field<&ActBpf::Parms>(2), Row::ReadOnly<&ActBpf::Tm>(1), Row::Pad(7),
};
}  // namespace

errors::Result<Bytes> marshalActBpf(const Box<ActBpf>& rec) {
  return detail::marshalActKind<ActBpf>("ActBpf", kActBpfTable, rec);
}

errors::Error unmarshalActBpf(ByteView data, ActBpf& rec) {
  return unmarshalKind<ActBpf>("UnmarshalActBpf", kActBpfTable, data, rec);
}

}  // namespace tc
