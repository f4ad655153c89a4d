#pragma once
// The "cbs" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Cbs {
  friend bool operator==(const Cbs&, const Cbs&) = default;
};

errors::Result<Bytes> marshalCbs(const std::optional<Cbs>& rec);
errors::Error unmarshalCbs(ByteView data, Cbs& rec);

}  // namespace tc
