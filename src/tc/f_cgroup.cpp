/*
 * Codes the cgroup classifier, which consists of just an action list and an extended-match tree,
 * each handled by its shared codec through one table.
 */
#include "tc/f_cgroup.h"

#include "tc/f_common.h"

namespace tc {

namespace {

// Wire numbers, so the gap at 2 has to stay.
enum : uint16_t {
  TCA_CGROUP_ACT = 1,
  TCA_CGROUP_EMATCHES = 3,
};

// TCA_CGROUP_ACT holds a numbered action list, as every classifier's does.
using Row = KindTable<Cgroup>;
constexpr Attr<Cgroup> kCgroupTable[] = {
    Row::Nested<&Cgroup::Actions, marshalActionList, unmarshalActions>(TCA_CGROUP_ACT),
    Row::Nested<&Cgroup::Ematch, marshalEmatch, unmarshalEmatch>(TCA_CGROUP_EMATCHES),
};

}  // namespace

errors::Result<Bytes> marshalCgroup(const Box<Cgroup>& rec) {
  return detail::marshalFilterKind<Cgroup>("Cgroup", kCgroupTable, rec);
}

errors::Error unmarshalCgroup(Block data, Cgroup& rec) {
  return unmarshalKind<Cgroup>("unmarshalCgroup", kCgroupTable, data, rec);
}

}  // namespace tc
