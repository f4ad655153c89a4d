/*
 * Converts the skbmod action's options to and from netlink attributes, with one table serving both
 * directions.
 */
#include "tc/m_skbmod.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_SKBMOD_TM = 1,
  TCA_SKBMOD_PARMS = 2,
  TCA_SKBMOD_DMAC = 3,
  TCA_SKBMOD_SMAC = 4,
  TCA_SKBMOD_ETYPE = 5,
  TCA_SKBMOD_PAD = 6,
};

using Row = KindTable<SkbMod>;
// Both MAC addresses are byte strings and no row here checks for six bytes. Tm is only read, and
// the padding row names no member, so it has nothing to store.
constexpr Attr<SkbMod> kSkbModTable[] = {
    Row::Field<&SkbMod::Parms>(TCA_SKBMOD_PARMS), Row::Field<&SkbMod::DMac>(TCA_SKBMOD_DMAC),
    Row::Field<&SkbMod::SMac>(TCA_SKBMOD_SMAC),   Row::Field<&SkbMod::EType>(TCA_SKBMOD_ETYPE),
    Row::ReadOnly<&SkbMod::Tm>(TCA_SKBMOD_TM),    Row::Pad(TCA_SKBMOD_PAD),
};
}  // namespace

errors::Result<Bytes> marshalSkbMod(const Box<SkbMod>& rec) {
  return detail::marshalActKind<SkbMod>("skbmod", kSkbModTable, rec);
}

errors::Error unmarshalSkbMod(Block data, SkbMod& rec) {
  return unmarshalKind<SkbMod>("unmarshalSkbMod", kSkbModTable, data, rec);
}

}  // namespace tc
