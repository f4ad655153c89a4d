#pragma once
// The "defact" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Defact {
  friend bool operator==(const Defact&, const Defact&) = default;
};

errors::Result<Bytes> marshalDefact(const std::optional<Defact>& rec);
errors::Error unmarshalDefact(ByteView data, Defact& rec);

}  // namespace tc
