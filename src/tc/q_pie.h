#pragma once
// The "pie" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Pie {
  friend bool operator==(const Pie&, const Pie&) = default;
};

errors::Result<Bytes> marshalPie(const std::optional<Pie>& rec);
errors::Error unmarshalPie(ByteView data, Pie& rec);

}  // namespace tc
