#pragma once
// The "atm" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Atm {
  friend bool operator==(const Atm&, const Atm&) = default;
};

errors::Result<Bytes> marshalAtm(const std::optional<Atm>& rec);
errors::Error unmarshalAtm(ByteView data, Atm& rec);

}  // namespace tc
