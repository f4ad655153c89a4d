#pragma once
// The "container" extended match: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct ContainerMatch {
  friend bool operator==(const ContainerMatch&, const ContainerMatch&) = default;
};

errors::Result<Bytes> marshalContainerMatch(const std::optional<ContainerMatch>& rec);
errors::Error unmarshalContainerMatch(ByteView data, ContainerMatch& rec);

}  // namespace tc
