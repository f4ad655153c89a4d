#pragma once
// The "route4" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Route4 {
  friend bool operator==(const Route4&, const Route4&) = default;
};

errors::Result<Bytes> marshalRoute4(const std::optional<Route4>& rec);
errors::Error unmarshalRoute4(ByteView data, Route4& rec);

}  // namespace tc
