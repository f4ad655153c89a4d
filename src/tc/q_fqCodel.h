#pragma once
// The "fq_codel" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct FqCodel {
  friend bool operator==(const FqCodel&, const FqCodel&) = default;
};

errors::Result<Bytes> marshalFqCodel(const std::optional<FqCodel>& rec);
errors::Error unmarshalFqCodel(ByteView data, FqCodel& rec);

}  // namespace tc
