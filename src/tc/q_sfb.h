#pragma once
// The "sfb" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Sfb {
  friend bool operator==(const Sfb&, const Sfb&) = default;
};

errors::Result<Bytes> marshalSfb(const std::optional<Sfb>& rec);
errors::Error unmarshalSfb(ByteView data, Sfb& rec);

}  // namespace tc
