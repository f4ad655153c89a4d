#pragma once
// The "cmp" extended match: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct CmpMatch {
  friend bool operator==(const CmpMatch&, const CmpMatch&) = default;
};

errors::Result<Bytes> marshalCmpMatch(const std::optional<CmpMatch>& rec);
errors::Error unmarshalCmpMatch(ByteView data, CmpMatch& rec);

}  // namespace tc
