#pragma once
// The "fq" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Fq {
  friend bool operator==(const Fq&, const Fq&) = default;
};

errors::Result<Bytes> marshalFq(const std::optional<Fq>& rec);
errors::Error unmarshalFq(ByteView data, Fq& rec);

}  // namespace tc
