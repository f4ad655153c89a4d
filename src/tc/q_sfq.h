/*
 * Defines sfq's options as one fixed 48-byte record that embeds a shorter one at its start, and
 * declares its conversions to and from bytes.
 */
#pragma once
// "sfq": stochastic fairness queueing, one fixed record.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/wire.h"

namespace tc {

struct SfqQopt {
  uint32_t Quantum = 0;
  int32_t PerturbPeriod = 0;  // seconds
  uint32_t Limit = 0;
  uint32_t Divisor = 0;
  uint32_t Flows = 0;
  TC_FIELDS(Quantum, PerturbPeriod, Limit, Divisor, Flows)
  friend bool operator==(const SfqQopt&, const SfqQopt&) = default;
};

struct Sfq {
  // Occupies the first 20 bytes. Its Limit is separate from the Limit below.
  SfqQopt V0;
  uint32_t Depth = 0;
  uint32_t Headdrop = 0;
  uint32_t Limit = 0;
  uint32_t QthMin = 0;
  uint32_t QthMax = 0;
  uint8_t Wlog = 0;
  uint8_t Plog = 0;
  uint8_t ScellLog = 0;
  uint8_t Flags = 0;
  uint32_t MaxP = 0;
  TC_FIELDS(V0, Depth, Headdrop, Limit, QthMin, QthMax, Wlog, Plog, ScellLog, Flags, MaxP)
  friend bool operator==(const Sfq&, const Sfq&) = default;
};

// V0 takes 20 bytes, the five words after it 20, the four single bytes 4 and MaxP 4, which makes
// 48.
static_assert(wireSize<Sfq>() == 48);

errors::Result<Bytes> marshalSfq(const Box<Sfq>& rec);
// A longer payload is read in its first 48 bytes.
errors::Error unmarshalSfq(Block data, Sfq& rec);

}  // namespace tc
