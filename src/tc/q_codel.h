/*
 * Declares the codel option record and its conversions; unset members differ from zero.
 */
#pragma once
// "codel": controlled delay active queue management.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Codel {
  // A target of 5 ms is held as 5000.
  std::optional<uint32_t> Target;    // microseconds
  std::optional<uint32_t> Limit;     // packets
  std::optional<uint32_t> Interval;  // microseconds
  std::optional<uint32_t> ECN;
  // Also in microseconds; packets delayed longer than this are marked rather than dropped if they
  // support ECN.
  std::optional<uint32_t> CEThreshold;
  TC_MEMBERS(Target, Limit, Interval, ECN, CEThreshold)
  friend bool operator==(const Codel&, const Codel&) = default;
};

errors::Result<Bytes> marshalCodel(const Box<Codel>& rec);
errors::Error unmarshalCodel(Block data, Codel& rec);

}  // namespace tc
