#pragma once
// The "u32" extended match: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct U32Match {
  friend bool operator==(const U32Match&, const U32Match&) = default;
};

errors::Result<Bytes> marshalU32Match(const std::optional<U32Match>& rec);
errors::Error unmarshalU32Match(ByteView data, U32Match& rec);

}  // namespace tc
