#pragma once
// "prio": a fixed number of strict-priority bands chosen by the packet's
// priority. "pfifo_fast", the kernel's three-band default, reports the same
// record but cannot be sent.

#include <array>
#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/wire.h"

namespace tc {

struct Prio {
  uint32_t Bands = 0;
  std::array<uint8_t, 16> PrioMap{};  // band of each packet priority
  TC_FIELDS(Bands, PrioMap)
  friend bool operator==(const Prio&, const Prio&) = default;
};

static_assert(wireSize<Prio>() == 20);

errors::Result<Bytes> marshalPrio(const Box<Prio>& rec);
errors::Error unmarshalPrio(Block data, Prio& rec);

}  // namespace tc
