#pragma once
// The "plug" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Plug {
  friend bool operator==(const Plug&, const Plug&) = default;
};

errors::Result<Bytes> marshalPlug(const std::optional<Plug>& rec);

}  // namespace tc
