/*
 * Holds the fq_pie options, each optional so that an unset one differs from zero, and declares
 * their attribute codec.
 */
#pragma once
// "fq_pie": flow queueing with a PIE controller per flow.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct FqPie {
  std::optional<uint32_t> Limit;  // packets
  std::optional<uint32_t> Flows;
  std::optional<uint32_t> Target;   // microseconds
  std::optional<uint32_t> Tupdate;  // microseconds
  std::optional<uint32_t> Alpha;
  std::optional<uint32_t> Beta;
  std::optional<uint32_t> Quantum;      // bytes
  std::optional<uint32_t> MemoryLimit;  // bytes
  // Works with Ecn: while the drop probability is at or below this share, ECN-capable packets are
  // marked; above it they are dropped as others are.
  std::optional<uint32_t> EcnProb;      // percent
  std::optional<uint32_t> Ecn;
  std::optional<uint32_t> Bypass;
  std::optional<uint32_t> DqRateEstimator;
  TC_MEMBERS(Limit, Flows, Target, Tupdate, Alpha, Beta, Quantum, MemoryLimit, EcnProb, Ecn, Bypass,
             DqRateEstimator)
  friend bool operator==(const FqPie&, const FqPie&) = default;
};

errors::Result<Bytes> marshalFqPie(const Box<FqPie>& rec);
errors::Error unmarshalFqPie(Block data, FqPie& rec);

}  // namespace tc
