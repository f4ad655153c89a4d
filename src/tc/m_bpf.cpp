/*
 * Encodes and decodes the bpf action's record, with one table driving both directions.
 */
#include "tc/m_bpf.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_ACT_BPF_TM = 1,
  TCA_ACT_BPF_PARMS = 2,
  TCA_ACT_BPF_OPS_LEN = 3,
  TCA_ACT_BPF_OPS = 4,
  TCA_ACT_BPF_FD = 5,
  TCA_ACT_BPF_NAME = 6,
  TCA_ACT_BPF_PAD = 7,
  TCA_ACT_BPF_TAG = 8,
  TCA_ACT_BPF_ID = 9,
};

using Row = KindTable<ActBpf>;
// Row order is the order in which options are written, from Name to Parms. Decoding looks rows up
// by number, so attributes may arrive in a different order. Tm has a read-only row and is filled
// only on decoding.
constexpr Attr<ActBpf> kActBpfTable[] = {
    Row::Field<&ActBpf::Name>(TCA_ACT_BPF_NAME),
    Row::Field<&ActBpf::Tag>(TCA_ACT_BPF_TAG),
    Row::Field<&ActBpf::FD>(TCA_ACT_BPF_FD),
    Row::Field<&ActBpf::ID>(TCA_ACT_BPF_ID),
    Row::Field<&ActBpf::Ops>(TCA_ACT_BPF_OPS),
    Row::Field<&ActBpf::OpsLen>(TCA_ACT_BPF_OPS_LEN),
    Row::Field<&ActBpf::Parms>(TCA_ACT_BPF_PARMS),
    Row::ReadOnly<&ActBpf::Tm>(TCA_ACT_BPF_TM),
    Row::Pad(TCA_ACT_BPF_PAD),
};
}  // namespace

errors::Result<Bytes> marshalActBpf(const Box<ActBpf>& rec) {
  return detail::marshalActKind<ActBpf>("ActBpf", kActBpfTable, rec);
}

errors::Error unmarshalActBpf(Block data, ActBpf& rec) {
  return unmarshalKind<ActBpf>("UnmarshalActBpf", kActBpfTable, data, rec);
}

}  // namespace tc
