#pragma once
// The "sfq" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Sfq {
  friend bool operator==(const Sfq&, const Sfq&) = default;
};

errors::Result<Bytes> marshalSfq(const std::optional<Sfq>& rec);
errors::Error unmarshalSfq(ByteView data, Sfq& rec);

}  // namespace tc
