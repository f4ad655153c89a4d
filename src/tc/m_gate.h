#pragma once
// The "gate" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Gate {
  friend bool operator==(const Gate&, const Gate&) = default;
};

errors::Result<Bytes> marshalGate(const std::optional<Gate>& rec);
errors::Error unmarshalGate(ByteView data, Gate& rec);

}  // namespace tc
