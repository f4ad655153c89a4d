/*
 * Encodes and decodes the rsvp classifier through one attribute table; rows go out in table order,
 * so PInfo (4) follows the class, then Src (3) and Dst (2), with policing and actions last.
 */
#include "tc/f_rsvp.h"

#include "tc/f_common.h"

namespace tc {

namespace {
using Row = KindTable<Rsvp>;
constexpr Attr<Rsvp> kRsvpTable[] = {
    Row::Field<&Rsvp::ClassID>(1),
    Row::Field<&Rsvp::PInfo>(4),
    Row::Field<&Rsvp::Src>(3),
    Row::Field<&Rsvp::Dst>(2),
    Row::Nested<&Rsvp::Police, marshalPolice, unmarshalPolice>(5),
    Row::Nested<&Rsvp::Actions, marshalActionList, unmarshalActions>(6),
};
}  // namespace

errors::Result<Bytes> marshalRsvp(const Box<Rsvp>& rec) {
  return detail::marshalFilterKind<Rsvp>("Rsvp", kRsvpTable, rec);
}

errors::Error unmarshalRsvp(ByteView data, Rsvp& rec) {
  return unmarshalKind<Rsvp>("unmarshalRsvp", kRsvpTable, data, rec);
}

}  // namespace tc
