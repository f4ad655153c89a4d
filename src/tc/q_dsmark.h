#pragma once
// The "dsmark" queueing discipline options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Dsmark {
  friend bool operator==(const Dsmark&, const Dsmark&) = default;
};

errors::Result<Bytes> marshalDsmark(const std::optional<Dsmark>& rec);
errors::Error unmarshalDsmark(ByteView data, Dsmark& rec);

}  // namespace tc
