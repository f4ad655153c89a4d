/*
 * Converts a Stab record to and from its attribute list by running one table, kStabTable, in both
 * directions, so a row added there serves marshalStab and unmarshalStab alike.
 */
#include "tc/kind.h"
#include "tc/tc.h"

namespace tc {

namespace {

enum : uint16_t {
  kStabBase = 1,
  kStabData = 2,
};

using Row = KindTable<::tc::Stab>;
constexpr Attr<::tc::Stab> kStabTable[] = {
    Row::Field<&Stab::Base>(kStabBase),
    Row::Field<&Stab::Data>(kStabData),
};

}  // namespace

errors::Result<Bytes> marshalStab(const std::optional<::tc::Stab>& stab) {
  return marshalKind<::tc::Stab>("Stab", kStabTable, stab);
}

errors::Error unmarshalStab(ByteView data, ::tc::Stab& stab) {
  return decodeTable<::tc::Stab>(kStabTable, "unmarshalStab", data, stab);
}

}  // namespace tc
