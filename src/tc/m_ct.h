#pragma once
// The "ct" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Ct {
  friend bool operator==(const Ct&, const Ct&) = default;
};

errors::Result<Bytes> marshalCt(const std::optional<Ct>& rec);
errors::Error unmarshalCt(ByteView data, Ct& rec);

}  // namespace tc
