#pragma once
// The "mpls" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct MPLS {
  friend bool operator==(const MPLS&, const MPLS&) = default;
};

errors::Result<Bytes> marshalMPLS(const std::optional<MPLS>& rec);
errors::Error unmarshalMPLS(ByteView data, MPLS& rec);

}  // namespace tc
