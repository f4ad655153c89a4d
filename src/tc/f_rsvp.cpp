#include "tc/f_rsvp.h"

#include "tc/f_common.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_RSVP_CLASSID = 1,
  TCA_RSVP_DST = 2,
  TCA_RSVP_SRC = 3,
  TCA_RSVP_PINFO = 4,
  TCA_RSVP_POLICE = 5,
  TCA_RSVP_ACT = 6,
};

using Row = KindTable<Rsvp>;
constexpr Attr<Rsvp> kRsvpTable[] = {
    Row::Field<&Rsvp::ClassID>(TCA_RSVP_CLASSID),
    Row::Field<&Rsvp::PInfo>(TCA_RSVP_PINFO),
    Row::Field<&Rsvp::Src>(TCA_RSVP_SRC),
    Row::Field<&Rsvp::Dst>(TCA_RSVP_DST),
    Row::Nested<&Rsvp::Police, marshalPolice, unmarshalPolice>(TCA_RSVP_POLICE),
    Row::Nested<&Rsvp::Actions, marshalActionList, unmarshalActions>(TCA_RSVP_ACT),
};
}  // namespace

errors::Result<Bytes> marshalRsvp(const Box<Rsvp>& rec) {
  return detail::marshalFilterKind<Rsvp>("Rsvp", kRsvpTable, rec);
}

errors::Error unmarshalRsvp(Block data, Rsvp& rec) {
  return unmarshalKind<Rsvp>("unmarshalRsvp", kRsvpTable, data, rec);
}

}  // namespace tc
