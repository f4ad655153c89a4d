/*
 * Converts a Stab record to and from netlink attributes, with one row table driving both
 * directions so that numbers and members stay matched.
 */
#include "tc/kind.h"
#include "tc/tc.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_STAB_BASE = 1,
  TCA_STAB_DATA = 2,
};

using Row = KindTable<::tc::Stab>;
// Rows stand in encoder order.
constexpr Attr<::tc::Stab> kStabTable[] = {
    Row::Field<&Stab::Base>(TCA_STAB_BASE),
    Row::Field<&Stab::Data>(TCA_STAB_DATA),
};

}  // namespace

errors::Result<Bytes> marshalStab(const std::optional<::tc::Stab>& stab) {
  return marshalKind<::tc::Stab>("Stab", kStabTable, stab);
}

// The quoted name starts the error text for an unknown attribute number.
errors::Error unmarshalStab(Block data, ::tc::Stab& stab) {
  return decodeTable<::tc::Stab>(kStabTable, "unmarshalStab", data, stab);
}

}  // namespace tc
