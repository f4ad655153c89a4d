#pragma once
// The "csum" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Csum {
  friend bool operator==(const Csum&, const Csum&) = default;
};

errors::Result<Bytes> marshalCsum(const std::optional<Csum>& rec);
errors::Error unmarshalCsum(ByteView data, Csum& rec);

}  // namespace tc
