/*
 * Codes the bpf classifier through one attribute table. Most members are plain fields, but the
 * action and the policing use hooks because their stored form differs from what the shared codecs
 * take or return.
 */
#include "tc/f_bpf.h"

#include "tc/f_common.h"

namespace tc {

namespace {

// The shared encoder takes a list, so the single action is wrapped in a list of one.
errors::Error encodeAction(const Bpf& r, uint16_t type, std::vector<tcOption>& out) {
  if (!r.Action) return {};
  errors::Result<Bytes> b = marshalActions(0, {*r.Action});
  if (!b) return b.error();
  out.push_back(tcOption::ByteSeq(type, std::move(*b)));
  return {};
}

// Only the first action is kept; further ones are dropped. An empty list leaves r.Action as it
// was, and an action decoded before an error is kept while the error is still returned.
errors::Error decodeAction(AttrReader& ar, Bpf& r) {
  std::vector<::tc::Action> list;
  errors::Error err = unmarshalActions(ar.Payload(), list);
  if (!list.empty()) r.Action = std::move(list.front());
  return err;
}

// The result is stored even when decoding fails, alongside the returned error.
errors::Error decodePolice(AttrReader& ar, Bpf& r) {
  ::tc::Police p;
  errors::Error err = unmarshalPolice(ar.Payload(), p);
  r.Police = std::move(p);
  return err;
}

enum : uint16_t {
  TCA_BPF_ACT = 1,
  TCA_BPF_POLICE = 2,
  TCA_BPF_CLASSID = 3,
  TCA_BPF_OPS_LEN = 4,
  TCA_BPF_OPS = 5,
  TCA_BPF_FD = 6,
  TCA_BPF_NAME = 7,
  TCA_BPF_FLAGS = 8,
  TCA_BPF_FLAGS_GEN = 9,
  TCA_BPF_TAG = 10,
  TCA_BPF_ID = 11,
};

using Row = KindTable<Bpf>;
constexpr Attr<Bpf> kBpfTable[] = {
    Row::Field<&Bpf::Ops>(TCA_BPF_OPS),
    Row::Field<&Bpf::OpsLen>(TCA_BPF_OPS_LEN),
    Row::Field<&Bpf::FD>(TCA_BPF_FD),
    Row::Field<&Bpf::Name>(TCA_BPF_NAME),
    Row::Field<&Bpf::ID>(TCA_BPF_ID),
    Row::Field<&Bpf::ClassID>(TCA_BPF_CLASSID),
    Row::Field<&Bpf::Tag>(TCA_BPF_TAG),
    Row::Field<&Bpf::Flags>(TCA_BPF_FLAGS),
    Row::Field<&Bpf::FlagsGen>(TCA_BPF_FLAGS_GEN),
    Row::Hook(TCA_BPF_ACT, &encodeAction, &decodeAction),
    Row::Hook(TCA_BPF_POLICE, nullptr, &decodePolice),
};
}  // namespace

errors::Result<Bytes> marshalBpf(const Box<Bpf>& rec) {
  return detail::marshalFilterKind<Bpf>("Bpf", kBpfTable, rec);
}

errors::Error unmarshalBpf(Block data, Bpf& rec) {
  return unmarshalKind<Bpf>("unmarshalBpf", kBpfTable, data, rec);
}

}  // namespace tc
