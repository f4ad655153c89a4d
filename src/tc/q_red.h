#pragma once
// The "red" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Red {
  friend bool operator==(const Red&, const Red&) = default;
};

errors::Result<Bytes> marshalRed(const std::optional<Red>& rec);
errors::Error unmarshalRed(ByteView data, Red& rec);

}  // namespace tc
