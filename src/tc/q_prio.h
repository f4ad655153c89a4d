#pragma once
// The "prio" and "pfifo_fast" queueing disciplines options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Prio {
  friend bool operator==(const Prio&, const Prio&) = default;
};

errors::Result<Bytes> marshalPrio(const std::optional<Prio>& rec);
errors::Error unmarshalPrio(ByteView data, Prio& rec);

}  // namespace tc
