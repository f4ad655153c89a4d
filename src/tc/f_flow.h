#pragma once
// The "flow" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Flow {
  friend bool operator==(const Flow&, const Flow&) = default;
};

errors::Result<Bytes> marshalFlow(const std::optional<Flow>& rec);
errors::Error unmarshalFlow(ByteView data, Flow& rec);

}  // namespace tc
