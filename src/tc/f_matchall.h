#pragma once
// The "matchall" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Matchall {
  friend bool operator==(const Matchall&, const Matchall&) = default;
};

errors::Result<Bytes> marshalMatchall(const std::optional<Matchall>& rec);
errors::Error unmarshalMatchall(ByteView data, Matchall& rec);

}  // namespace tc
