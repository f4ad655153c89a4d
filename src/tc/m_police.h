#pragma once
// The "police" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Police {
  friend bool operator==(const Police&, const Police&) = default;
};

errors::Result<Bytes> marshalPolice(const std::optional<Police>& rec);
errors::Error unmarshalPolice(ByteView data, Police& rec);

}  // namespace tc
