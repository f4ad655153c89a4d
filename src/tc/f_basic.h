#pragma once
// The "basic" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Basic {
  friend bool operator==(const Basic&, const Basic&) = default;
};

errors::Result<Bytes> marshalBasic(const std::optional<Basic>& rec);
errors::Error unmarshalBasic(ByteView data, Basic& rec);

}  // namespace tc
