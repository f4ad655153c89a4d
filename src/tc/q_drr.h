#pragma once
// "drr": deficit round robin, queueing discipline and class options.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Drr {
  std::optional<uint32_t> Quantum;  // bytes
  TC_MEMBERS(Quantum)
  friend bool operator==(const Drr&, const Drr&) = default;
};

errors::Result<Bytes> marshalDrr(const Box<Drr>& rec);
errors::Error unmarshalDrr(Block data, Drr& rec);

}  // namespace tc
