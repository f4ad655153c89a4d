#pragma once
// The "nbyte" extended match: a byte sequence at an offset.

#include <cstdint>
#include <array>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct NByteMatch {
  uint16_t Offset = 0;
  uint8_t Layer = 0;
  Bytes Needle;
  TC_MEMBERS(Offset, Layer, Needle)
  friend bool operator==(const NByteMatch&, const NByteMatch&) = default;
};

errors::Result<Bytes> marshalNByteMatch(const std::optional<NByteMatch>& rec);
errors::Error unmarshalNByteMatch(Block data, NByteMatch& rec);

}  // namespace tc
