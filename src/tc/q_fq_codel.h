/*
 * Holds the fq_codel options, each optional so that an unset one differs from zero, and declares
 * their attribute codec.
 */
#pragma once
// "fq_codel": fair queueing with controlled delay per flow, the default
// queueing discipline of many distributions.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct FqCodel {
  std::optional<uint32_t> Target;    // microseconds
  std::optional<uint32_t> Limit;     // packets
  std::optional<uint32_t> Interval;  // microseconds
  std::optional<uint32_t> ECN;
  std::optional<uint32_t> Flows;
  std::optional<uint32_t> Quantum;
  // Microseconds; packets that queued for longer are marked.
  std::optional<uint32_t> CEThreshold;
  std::optional<uint32_t> DropBatchSize;
  std::optional<uint32_t> MemoryLimit;
  // Limits CEThreshold to packets whose DS field, masked with CeThresholdMask, equals this value:
  // selector 1 with mask 3 picks those marked ECT(1).
  std::optional<uint8_t> CeThresholdSelector;
  std::optional<uint8_t> CeThresholdMask;
  TC_MEMBERS(Target, Limit, Interval, ECN, Flows, Quantum, CEThreshold, DropBatchSize, MemoryLimit,
             CeThresholdSelector, CeThresholdMask)
  friend bool operator==(const FqCodel&, const FqCodel&) = default;
};

errors::Result<Bytes> marshalFqCodel(const Box<FqCodel>& rec);
errors::Error unmarshalFqCodel(Block data, FqCodel& rec);

}  // namespace tc
