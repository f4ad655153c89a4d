#pragma once
// The "cbq" queueing discipline and class options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Cbq {
  friend bool operator==(const Cbq&, const Cbq&) = default;
};

errors::Result<Bytes> marshalCbq(const std::optional<Cbq>& rec);
errors::Error unmarshalCbq(ByteView data, Cbq& rec);

}  // namespace tc
