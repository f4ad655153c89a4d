#pragma once
// The "taprio" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct TaPrio {
  friend bool operator==(const TaPrio&, const TaPrio&) = default;
};

errors::Result<Bytes> marshalTaPrio(const std::optional<TaPrio>& rec);
errors::Error unmarshalTaPrio(ByteView data, TaPrio& rec);

}  // namespace tc
