/*
 * Converts the ipt match to and from attribute bytes. One table pairs each member with its
 * attribute number, and both directions hand it to the shared kind codec, so they cannot disagree
 * on numbering.
 */
#include "tc/ematch_ipt.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<IptMatch>;
constexpr Attr<IptMatch> kIptMatchTable[] = {
    Row::Field<&IptMatch::Hook>(1),      Row::Field<&IptMatch::MatchName>(2),
    Row::Field<&IptMatch::Revision>(3),  Row::Field<&IptMatch::NFProto>(4),
    Row::Field<&IptMatch::MatchData>(5),
};
}  // namespace

errors::Result<Bytes> marshalIptMatch(const std::optional<IptMatch>& rec) {
  return marshalKind<IptMatch>("IptMatch", kIptMatchTable, rec);
}

errors::Error unmarshalIptMatch(ByteView data, IptMatch& rec) {
  return unmarshalKind<IptMatch>("unmarshalIptMatch", kIptMatchTable, data, rec);
}

}  // namespace tc
