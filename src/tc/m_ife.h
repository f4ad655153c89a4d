#pragma once
// The "ife" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Ife {
  friend bool operator==(const Ife&, const Ife&) = default;
};

errors::Result<Bytes> marshalIfe(const std::optional<Ife>& rec);
errors::Error unmarshalIfe(ByteView data, Ife& rec);

}  // namespace tc
