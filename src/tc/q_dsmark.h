/*
 * Declares one record for the options of both the dsmark discipline and its classes, plus the
 * conversions.
 */
#pragma once
// "dsmark": sets the DS field of packets by traffic-control index.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Dsmark {
  std::optional<uint16_t> Indices;
  std::optional<uint16_t> DefaultIndex;
  std::optional<bool> SetTCIndex;
  // Bits of the old DS field to keep, before Value is ORed in: 0x29 with Mask 0x03 and Value 0xb8
  // gives 0xb9.
  std::optional<uint8_t> Mask;
  std::optional<uint8_t> Value;
  TC_MEMBERS(Indices, DefaultIndex, SetTCIndex, Mask, Value)
  friend bool operator==(const Dsmark&, const Dsmark&) = default;
};

errors::Result<Bytes> marshalDsmark(const Box<Dsmark>& rec);
errors::Error unmarshalDsmark(Block data, Dsmark& rec);

}  // namespace tc
