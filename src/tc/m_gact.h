#pragma once
// The "gact" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Gact {
  friend bool operator==(const Gact&, const Gact&) = default;
};

errors::Result<Bytes> marshalGact(const std::optional<Gact>& rec);
errors::Error unmarshalGact(ByteView data, Gact& rec);

}  // namespace tc
