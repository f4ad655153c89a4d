/*
 * Translates a CtInfo record to and from the netlink attributes of its action. One table ties
 * members to attribute ids and serves both directions: marshalCtInfo hands it to marshalActKind,
 * unmarshalCtInfo to unmarshalKind. A new member therefore needs an id and a row here, and a place
 * in the struct's TC_MEMBERS list.
 */
#include "tc/m_ctinfo.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_CTINFO_PAD = 1,
  TCA_CTINFO_TM = 2,
  TCA_CTINFO_ACT = 3,
  TCA_CTINFO_ZONE = 4,
  TCA_CTINFO_PARMS_DSCP_MASK = 5,
  TCA_CTINFO_PARMS_DSCP_STATEMASK = 6,
  TCA_CTINFO_PARMS_CPMARK_MASK = 7,
  TCA_CTINFO_STATS_DSCP_SET = 8,
  TCA_CTINFO_STATS_DSCP_ERROR = 9,
  TCA_CTINFO_STATS_CPMARK_SET = 10,
};

using Row = KindTable<CtInfo>;
// The three Stats counters are plain Field rows like the settings; Tm is the one row marked
// read-only.
constexpr Attr<CtInfo> kCtInfoTable[] = {
    Row::Field<&CtInfo::Act>(TCA_CTINFO_ACT),
    Row::Field<&CtInfo::Zone>(TCA_CTINFO_ZONE),
    Row::Field<&CtInfo::ParmsDscpMask>(TCA_CTINFO_PARMS_DSCP_MASK),
    Row::Field<&CtInfo::ParmsDscpStateMask>(TCA_CTINFO_PARMS_DSCP_STATEMASK),
    Row::Field<&CtInfo::ParmsCpMarkMask>(TCA_CTINFO_PARMS_CPMARK_MASK),
    Row::Field<&CtInfo::StatsDscpSet>(TCA_CTINFO_STATS_DSCP_SET),
    Row::Field<&CtInfo::StatsDscpError>(TCA_CTINFO_STATS_DSCP_ERROR),
    Row::Field<&CtInfo::StatsCpMarkSet>(TCA_CTINFO_STATS_CPMARK_SET),
    Row::ReadOnly<&CtInfo::Tm>(TCA_CTINFO_TM),
    Row::Pad(TCA_CTINFO_PAD),
};
}  // namespace

errors::Result<Bytes> marshalCtInfo(const Box<CtInfo>& rec) {
  return detail::marshalActKind<CtInfo>("CtInfo", kCtInfoTable, rec);
}

errors::Error unmarshalCtInfo(Block data, CtInfo& rec) {
  return unmarshalKind<CtInfo>("UnmarshalCtInfo", kCtInfoTable, data, rec);
}

}  // namespace tc
