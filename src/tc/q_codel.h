#pragma once
// The "codel" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Codel {
  friend bool operator==(const Codel&, const Codel&) = default;
};

errors::Result<Bytes> marshalCodel(const std::optional<Codel>& rec);
errors::Error unmarshalCodel(ByteView data, Codel& rec);

}  // namespace tc
