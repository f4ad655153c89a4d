/*
 * Converts SkbMod both ways through one table.
 */
#include "tc/m_skbmod.h"

namespace tc {

namespace {
using Row = KindTable<SkbMod>;
// DMac is 3 and SMac is 4. Both members are Bytes, so swapping the numbers would still compile and
// would silently exchange the two addresses.
constexpr Attr<SkbMod> kSkbModTable[] = {
    Row::Field<&SkbMod::Parms>(2), Row::Field<&SkbMod::DMac>(3),  Row::Field<&SkbMod::SMac>(4),
    Row::Field<&SkbMod::EType>(5), Row::ReadOnly<&SkbMod::Tm>(1), Row::Pad(6),
};
}  // namespace

errors::Result<Bytes> marshalSkbMod(const Box<SkbMod>& rec) {
  return detail::marshalActKind<SkbMod>("skbmod", kSkbModTable, rec);
}

errors::Error unmarshalSkbMod(ByteView data, SkbMod& rec) {
  return unmarshalKind<SkbMod>("unmarshalSkbMod", kSkbModTable, data, rec);
}

}  // namespace tc
