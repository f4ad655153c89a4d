#pragma once
// The "cake" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Cake {
  friend bool operator==(const Cake&, const Cake&) = default;
};

errors::Result<Bytes> marshalCake(const std::optional<Cake>& rec);
errors::Error unmarshalCake(ByteView data, Cake& rec);

}  // namespace tc
