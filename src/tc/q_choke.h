#pragma once
// The "choke" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Choke {
  friend bool operator==(const Choke&, const Choke&) = default;
};

errors::Result<Bytes> marshalChoke(const std::optional<Choke>& rec);
errors::Error unmarshalChoke(ByteView data, Choke& rec);

}  // namespace tc
