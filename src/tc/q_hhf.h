#pragma once
// The "hhf" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Hhf {
  friend bool operator==(const Hhf&, const Hhf&) = default;
};

errors::Result<Bytes> marshalHhf(const std::optional<Hhf>& rec);
errors::Error unmarshalHhf(ByteView data, Hhf& rec);

}  // namespace tc
