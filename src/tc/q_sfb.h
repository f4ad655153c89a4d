/*
 * Defines the sfb parameters as one fixed record, wraps it in the optional member of Sfb, and
 * declares the functions that convert Sfb to and from attribute bytes.
 */
#pragma once
// "sfb": stochastic fair blue.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct SfbQopt {
  uint32_t RehashInterval = 0;  // milliseconds
  uint32_t WarmupTime = 0;      // milliseconds
  uint32_t Max = 0;
  uint32_t BinSize = 0;
  uint32_t Increment = 0;
  uint32_t Decrement = 0;
  uint32_t Limit = 0;
  uint32_t PenaltyRate = 0;
  uint32_t PenaltyBurst = 0;
  TC_FIELDS(RehashInterval, WarmupTime, Max, BinSize, Increment, Decrement, Limit, PenaltyRate, PenaltyBurst)
  friend bool operator==(const SfbQopt&, const SfbQopt&) = default;
};

// Nine 32-bit fields of 4 bytes make 36; a field added or resized changes the record's layout.
static_assert(wireSize<SfbQopt>() == 36);

struct Sfb {
  std::optional<SfbQopt> Parms;
  TC_MEMBERS(Parms)
  friend bool operator==(const Sfb&, const Sfb&) = default;
};

errors::Result<Bytes> marshalSfb(const Box<Sfb>& rec);
errors::Error unmarshalSfb(Block data, Sfb& rec);

}  // namespace tc
