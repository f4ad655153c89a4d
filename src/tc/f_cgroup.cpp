#include "tc/f_cgroup.h"

#include "tc/f_common.h"

namespace tc {

namespace {

// TCA_CGROUP_ACT holds a numbered action list, as every classifier's does.
using Row = KindTable<Cgroup>;
constexpr Attr<Cgroup> kCgroupTable[] = {
    Row::Nested<&Cgroup::Actions, marshalActionList, unmarshalActions>(1),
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
