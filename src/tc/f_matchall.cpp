/*
 * Encodes and decodes the matchall classifier through one attribute table used in both directions;
 * the packet counter has a read-only row, and attribute 5 is padding with no member behind it.
 */
#include "tc/f_matchall.h"

#include "tc/f_common.h"

namespace tc {

namespace {
using Row = KindTable<Matchall>;
constexpr Attr<Matchall> kMatchallTable[] = {
    Row::Field<&Matchall::ClassID>(1),
    Row::Nested<&Matchall::Actions, marshalActionList, unmarshalActions>(2),
    Row::Field<&Matchall::Flags>(3),
    Row::ReadOnly<&Matchall::Pcnt>(4),
    Row::Pad(5),
};
}  // namespace

errors::Result<Bytes> marshalMatchall(const Box<Matchall>& rec) {
  return detail::marshalFilterKind<Matchall>("Matchall", kMatchallTable, rec);
}

errors::Error unmarshalMatchall(ByteView data, Matchall& rec) {
  return unmarshalKind<Matchall>("unmarshalMatchall", kMatchallTable, data, rec);
}

}  // namespace tc
