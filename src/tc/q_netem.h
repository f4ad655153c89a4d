#pragma once
// The "netem" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Netem {
  friend bool operator==(const Netem&, const Netem&) = default;
};

errors::Result<Bytes> marshalNetem(const std::optional<Netem>& rec);
errors::Error unmarshalNetem(ByteView data, Netem& rec);

}  // namespace tc
