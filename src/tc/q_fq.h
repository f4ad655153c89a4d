/*
 * Holds the fq options as optional members, so that an option left out stays distinct from one set
 * to zero, and declares the codec that turns them into attributes and back. The priority map is a
 * fixed record nested as one member.
 */
#pragma once
// "fq": per-flow fair queueing with pacing.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct FqPrioQopt {
  int32_t Bands = 0;
  std::array<uint8_t, 16> PrioMap{};
  TC_FIELDS(Bands, PrioMap)
  friend bool operator==(const FqPrioQopt&, const FqPrioQopt&) = default;
};

// Four bytes of Bands plus sixteen of PrioMap; a member of another size would shift the kernel's
// layout and fails here at build time.
static_assert(wireSize<FqPrioQopt>() == 20);

struct Fq {
  std::optional<uint32_t> PLimit;
  std::optional<uint32_t> FlowPLimit;
  std::optional<uint32_t> Quantum;
  std::optional<uint32_t> InitQuantum;
  std::optional<uint32_t> RateEnable;
  std::optional<uint32_t> FlowDefaultRate;
  std::optional<uint32_t> FlowMaxRate;
  // Base-2 logarithm of the number of hash buckets: 10 means 1024.
  std::optional<uint32_t> BucketsLog;
  std::optional<uint32_t> FlowRefillDelay;
  std::optional<uint32_t> OrphanMask;
  std::optional<uint32_t> LowRateThreshold;
  std::optional<uint32_t> CEThreshold;
  // Nanoseconds, whereas Horizon and CEThreshold are in microseconds.
  std::optional<uint32_t> TimerSlack;
  std::optional<uint32_t> Horizon;
  std::optional<uint8_t> HorizonDrop;
  std::optional<FqPrioQopt> PrioMap;
  std::optional<std::vector<int32_t>> Weights;
  std::optional<uint32_t> OffloadHorizon;
  TC_MEMBERS(PLimit, FlowPLimit, Quantum, InitQuantum, RateEnable, FlowDefaultRate, FlowMaxRate, BucketsLog,
             FlowRefillDelay, OrphanMask, LowRateThreshold, CEThreshold, TimerSlack, Horizon, HorizonDrop,
             PrioMap, Weights, OffloadHorizon)
  friend bool operator==(const Fq&, const Fq&) = default;
};

errors::Result<Bytes> marshalFq(const Box<Fq>& rec);
errors::Error unmarshalFq(Block data, Fq& rec);

}  // namespace tc
