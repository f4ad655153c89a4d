#pragma once
// The "mqprio" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct MqPrio {
  friend bool operator==(const MqPrio&, const MqPrio&) = default;
};

errors::Result<Bytes> marshalMqPrio(const std::optional<MqPrio>& rec);
errors::Error unmarshalMqPrio(ByteView data, MqPrio& rec);

}  // namespace tc
