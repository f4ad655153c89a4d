#pragma once
// "qfq": quick fair queueing. The queueing discipline is sent without
// options; its classes report a weight and a maximum packet length.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Qfq {
  std::optional<uint32_t> Weight;
  std::optional<uint32_t> Lmax;
  TC_MEMBERS(Weight, Lmax)
  friend bool operator==(const Qfq&, const Qfq&) = default;
};

errors::Error unmarshalQfq(Block data, Qfq& rec);

}  // namespace tc
