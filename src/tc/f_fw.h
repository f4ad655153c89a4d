#pragma once
// The "fw" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Fw {
  friend bool operator==(const Fw&, const Fw&) = default;
};

errors::Result<Bytes> marshalFw(const std::optional<Fw>& rec);
errors::Error unmarshalFw(ByteView data, Fw& rec);

}  // namespace tc
