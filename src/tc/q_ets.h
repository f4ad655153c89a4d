#pragma once
// "ets": enhanced transmission selection, strict bands then bands shared by
// deficit round robin. A class carries its own quantum.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Ets {
  std::optional<uint8_t> NBands;
  std::optional<uint8_t> NStrict;
  std::optional<std::vector<uint32_t>> Quanta;  // bytes, one per band after the strict ones
  std::optional<uint32_t> QuantaBand;           // a class's quantum
  std::optional<std::vector<uint8_t>> PrioMap;  // band per packet priority
  TC_MEMBERS(NBands, NStrict, Quanta, QuantaBand, PrioMap)
  friend bool operator==(const Ets&, const Ets&) = default;
};

errors::Result<Bytes> marshalEts(const Box<Ets>& rec);
errors::Error unmarshalEts(Block data, Ets& rec);

}  // namespace tc
