#pragma once
// The "container" extended match: a jump to another match of the tree.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/wire.h"

namespace tc {

struct ContainerMatch {
  uint32_t Pos = 0;  // index of the match to continue with
  TC_FIELDS(Pos)
  friend bool operator==(const ContainerMatch&, const ContainerMatch&) = default;
};

errors::Result<Bytes> marshalContainerMatch(const std::optional<ContainerMatch>& rec);
errors::Error unmarshalContainerMatch(Block data, ContainerMatch& rec);

}  // namespace tc
