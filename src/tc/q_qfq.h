#pragma once
// The "qfq" queueing discipline and class options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Qfq {
  friend bool operator==(const Qfq&, const Qfq&) = default;
};

errors::Error unmarshalQfq(ByteView data, Qfq& rec);

}  // namespace tc
