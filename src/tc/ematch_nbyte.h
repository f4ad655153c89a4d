#pragma once
// The "nbyte" extended match: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct NByteMatch {
  friend bool operator==(const NByteMatch&, const NByteMatch&) = default;
};

errors::Result<Bytes> marshalNByteMatch(const std::optional<NByteMatch>& rec);
errors::Error unmarshalNByteMatch(ByteView data, NByteMatch& rec);

}  // namespace tc
