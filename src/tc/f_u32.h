#pragma once
// The "u32" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct U32 {
  friend bool operator==(const U32&, const U32&) = default;
};

errors::Result<Bytes> marshalU32(const std::optional<U32>& rec);
errors::Error unmarshalU32(ByteView data, U32& rec);

}  // namespace tc
