#pragma once
// The "flower" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Flower {
  friend bool operator==(const Flower&, const Flower&) = default;
};

errors::Result<Bytes> marshalFlower(const std::optional<Flower>& rec);
errors::Error unmarshalFlower(ByteView data, Flower& rec);

}  // namespace tc
