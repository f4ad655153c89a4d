/*
 * Codes an ipt match as a set of separate attributes instead of one fixed record. Both directions
 * go through the same table, so a new field needs an attribute number and a row there, plus a
 * member in IptMatch.
 */
#include "tc/ematch_ipt.h"

#include "tc/kind.h"

namespace tc {

namespace {
// These numbers go on the wire and must keep their values.
enum : uint16_t {
  TCA_EM_IPT_HOOK = 1,
  TCA_EM_IPT_MATCH_NAME = 2,
  TCA_EM_IPT_MATCH_REVISION = 3,
  TCA_EM_IPT_NFPROTO = 4,
  TCA_EM_IPT_MATCH_DATA = 5,
};

using Row = KindTable<IptMatch>;
constexpr Attr<IptMatch> kIptMatchTable[] = {
    Row::Field<&IptMatch::Hook>(TCA_EM_IPT_HOOK),
    Row::Field<&IptMatch::MatchName>(TCA_EM_IPT_MATCH_NAME),
    Row::Field<&IptMatch::Revision>(TCA_EM_IPT_MATCH_REVISION),
    Row::Field<&IptMatch::NFProto>(TCA_EM_IPT_NFPROTO),
    Row::Field<&IptMatch::MatchData>(TCA_EM_IPT_MATCH_DATA),
};
}  // namespace

errors::Result<Bytes> marshalIptMatch(const std::optional<IptMatch>& rec) {
  return marshalKind<IptMatch>("IptMatch", kIptMatchTable, rec);
}

errors::Error unmarshalIptMatch(Block data, IptMatch& rec) {
  return unmarshalKind<IptMatch>("unmarshalIptMatch", kIptMatchTable, data, rec);
}

}  // namespace tc
