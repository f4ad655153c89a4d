#pragma once
// The "u32" extended match: a masked 32-bit word at an offset.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/wire.h"

namespace tc {

struct U32Match {
  uint32_t Mask = 0;
  uint32_t Value = 0;
  int32_t Off = 0;
  uint32_t OffMask = 0;
  TC_FIELDS(Mask, Value, Off, OffMask)
  friend bool operator==(const U32Match&, const U32Match&) = default;
};

errors::Result<Bytes> marshalU32Match(const std::optional<U32Match>& rec);
errors::Error unmarshalU32Match(Block data, U32Match& rec);

}  // namespace tc
