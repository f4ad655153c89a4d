/*
 * Turns a CtInfo into netlink attributes and back, both ways driven by one table whose numbers are
 * the kernel's.
 */
#include "tc/m_ctinfo.h"

namespace tc {

namespace {
using Row = KindTable<CtInfo>;
// Padding is number 1 here and the parameter record 3, whereas csum has the record at 1 and
// padding at 3, so rows cannot be copied between actions unchanged.
constexpr Attr<CtInfo> kCtInfoTable[] = {
    Row::Field<&CtInfo::Act>(3),
    Row::Field<&CtInfo::Zone>(4),
    Row::Field<&CtInfo::ParmsDscpMask>(5),
    Row::Field<&CtInfo::ParmsDscpStateMask>(6),
    Row::Field<&CtInfo::ParmsCpMarkMask>(7),
    Row::Field<&CtInfo::StatsDscpSet>(8),
    Row::Field<&CtInfo::StatsDscpError>(9),
    Row::Field<&CtInfo::StatsCpMarkSet>(10),
    Row::ReadOnly<&CtInfo::Tm>(2),
    Row::Pad(1),
};
}  // namespace

errors::Result<Bytes> marshalCtInfo(const Box<CtInfo>& rec) {
  return detail::marshalActKind<CtInfo>("CtInfo", kCtInfoTable, rec);
}

errors::Error unmarshalCtInfo(ByteView data, CtInfo& rec) {
  return unmarshalKind<CtInfo>("UnmarshalCtInfo", kCtInfoTable, data, rec);
}

}  // namespace tc
