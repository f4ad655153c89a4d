/*
 * Encodes and decodes the cgroup classifier, which carries one action and an extended-match tree.
 * The action goes through hooks that handle it directly, without the list form used by classifiers
 * with several actions.
 */
#include "tc/f_cgroup.h"

#include "tc/f_common.h"

namespace tc {

namespace {

// The single action's options go under plain TCA_ACT_OPTIONS.
constexpr uint16_t kCgroupActOptions = 2;

errors::Error encodeAction(const Cgroup& r, uint16_t type, std::vector<tcOption>& out) {
  if (!r.Action) return {};
  errors::Result<Bytes> b = marshalAction(0, r.Action, kCgroupActOptions);
  if (!b) return b.error();
  // Reached only once the action has encoded, so a failure leaves out unchanged.
  out.push_back(tcOption::ByteSeq(type, std::move(*b)));
  return {};
}

errors::Error decodeAction(AttrReader& ar, Cgroup& r) {
  ::tc::Action a;
  errors::Error err = unmarshalAction(ar.Payload(), a);
  // The action is stored even when decoding failed, so a set r.Action does not mean success.
  r.Action = std::move(a);
  return err;
}

using Row = KindTable<Cgroup>;
constexpr Attr<Cgroup> kCgroupTable[] = {
    Row::Hook(1, &encodeAction, &decodeAction),
    Row::Nested<&Cgroup::Ematch, marshalEmatch, unmarshalEmatch>(3),
};

}  // namespace

errors::Result<Bytes> marshalCgroup(const Box<Cgroup>& rec) {
  return detail::marshalFilterKind<Cgroup>("Cgroup", kCgroupTable, rec);
}

errors::Error unmarshalCgroup(ByteView data, Cgroup& rec) {
  return unmarshalKind<Cgroup>("unmarshalCgroup", kCgroupTable, data, rec);
}

}  // namespace tc
