/*
 * Encodes and decodes the bpf classifier through one attribute table. The single action needs
 * hooks because its wire form is an action list, while policing has a decode hook only.
 */
#include "tc/f_bpf.h"

#include "tc/f_common.h"

namespace tc {

namespace {

errors::Error encodeAction(const Bpf& r, uint16_t type, std::vector<tcOption>& out) {
  if (!r.Action) return {};
  errors::Result<Bytes> b = marshalActions(0, {*r.Action});
  if (!b) return b.error();
  out.push_back(tcOption::ByteSeq(type, std::move(*b)));
  return {};
}

errors::Error decodeAction(AttrReader& ar, Bpf& r) {
  std::vector<::tc::Action> list;
  errors::Error err = unmarshalActions(ar.Payload(), list);
  // Further actions in the list are dropped, and an empty list leaves r.Action as it was. The
  // store happens before err is returned, so a failed decode can still change the record.
  if (!list.empty()) r.Action = std::move(list.front());
  return err;
}

errors::Error decodePolice(AttrReader& ar, Bpf& r) {
  ::tc::Police p;
  errors::Error err = unmarshalPolice(ar.Payload(), p);
  // Stored whether or not err is set, so a present Police does not prove that decoding succeeded.
  r.Police = std::move(p);
  return err;
}

using Row = KindTable<Bpf>;
constexpr Attr<Bpf> kBpfTable[] = {
    Row::Field<&Bpf::Ops>(5),
    Row::Field<&Bpf::OpsLen>(4),
    Row::Field<&Bpf::FD>(6),
    Row::Field<&Bpf::Name>(7),
    Row::Field<&Bpf::ID>(11),
    Row::Field<&Bpf::ClassID>(3),
    Row::Field<&Bpf::Tag>(10),
    Row::Field<&Bpf::Flags>(8),
    Row::Field<&Bpf::FlagsGen>(9),
    Row::Hook(1, &encodeAction, &decodeAction),
    Row::Hook(2, nullptr, &decodePolice),
};
}  // namespace

errors::Result<Bytes> marshalBpf(const Box<Bpf>& rec) {
  return detail::marshalFilterKind<Bpf>("Bpf", kBpfTable, rec);
}

errors::Error unmarshalBpf(ByteView data, Bpf& rec) {
  return unmarshalKind<Bpf>("unmarshalBpf", kBpfTable, data, rec);
}

}  // namespace tc
