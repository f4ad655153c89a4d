#include "tc/f_matchall.h"

#include "tc/f_common.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_MATCHALL_CLASSID = 1,
  TCA_MATCHALL_ACT = 2,
  TCA_MATCHALL_FLAGS = 3,
  TCA_MATCHALL_PCNT = 4,
  TCA_MATCHALL_PAD = 5,
};

using Row = KindTable<Matchall>;
constexpr Attr<Matchall> kMatchallTable[] = {
    Row::Field<&Matchall::ClassID>(TCA_MATCHALL_CLASSID),
    Row::Nested<&Matchall::Actions, marshalActionList, unmarshalActions>(TCA_MATCHALL_ACT),
    Row::Field<&Matchall::Flags>(TCA_MATCHALL_FLAGS),
    Row::ReadOnly<&Matchall::Pcnt>(TCA_MATCHALL_PCNT),
    Row::Pad(TCA_MATCHALL_PAD),
};
}  // namespace

errors::Result<Bytes> marshalMatchall(const Box<Matchall>& rec) {
  return detail::marshalFilterKind<Matchall>("Matchall", kMatchallTable, rec);
}

errors::Error unmarshalMatchall(Block data, Matchall& rec) {
  return unmarshalKind<Matchall>("unmarshalMatchall", kMatchallTable, data, rec);
}

}  // namespace tc
