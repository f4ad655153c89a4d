#pragma once
// The "mirred" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Mirred {
  friend bool operator==(const Mirred&, const Mirred&) = default;
};

errors::Result<Bytes> marshalMirred(const std::optional<Mirred>& rec);
errors::Error unmarshalMirred(ByteView data, Mirred& rec);

}  // namespace tc
