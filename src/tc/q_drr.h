#pragma once
// The "drr" queueing discipline and class options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Drr {
  friend bool operator==(const Drr&, const Drr&) = default;
};

errors::Result<Bytes> marshalDrr(const std::optional<Drr>& rec);
errors::Error unmarshalDrr(ByteView data, Drr& rec);

}  // namespace tc
