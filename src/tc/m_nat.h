#pragma once
// The "nat" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Nat {
  friend bool operator==(const Nat&, const Nat&) = default;
};

errors::Result<Bytes> marshalNat(const std::optional<Nat>& rec);
errors::Error unmarshalNat(ByteView data, Nat& rec);

}  // namespace tc
