#pragma once
// The "cmp" extended match: compare a packet field with a value.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct CmpMatch {
  uint32_t Val = 0;
  uint32_t Mask = 0;
  uint16_t Off = 0;
  uint8_t Align = 0;  // 4 bits
  uint8_t Flags = 0;  // 4 bits
  uint8_t Layer = 0;  // 4 bits
  uint8_t Opnd = 0;   // 4 bits
  TC_MEMBERS(Val, Mask, Off, Align, Flags, Layer, Opnd)
  friend bool operator==(const CmpMatch&, const CmpMatch&) = default;
};

errors::Result<Bytes> marshalCmpMatch(const std::optional<CmpMatch>& rec);
errors::Error unmarshalCmpMatch(Block data, CmpMatch& rec);

}  // namespace tc
