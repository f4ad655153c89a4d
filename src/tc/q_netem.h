#pragma once
// "netem": network emulation (delay, jitter, loss, duplication, reordering,
// corruption, rate). Its options are a fixed record followed directly by an
// attribute list.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct NetemQopt {
  uint32_t Latency = 0;  // ticks
  uint32_t Limit = 0;    // packets
  // The scale is linear, so 1% is about 42949673.
  uint32_t Loss = 0;     // probability, 0xFFFFFFFF is 100%
  uint32_t Gap = 0;
  uint32_t Duplicate = 0;
  uint32_t Jitter = 0;  // ticks
  TC_FIELDS(Latency, Limit, Loss, Gap, Duplicate, Jitter)
  friend bool operator==(const NetemQopt&, const NetemQopt&) = default;
};

struct NetemCorr {
  uint32_t Delay = 0;
  uint32_t Loss = 0;
  uint32_t Dup = 0;
  TC_FIELDS(Delay, Loss, Dup)
  friend bool operator==(const NetemCorr&, const NetemCorr&) = default;
};

struct NetemReorder {
  uint32_t Probability = 0;
  uint32_t Correlation = 0;
  TC_FIELDS(Probability, Correlation)
  friend bool operator==(const NetemReorder&, const NetemReorder&) = default;
};

struct NetemCorrupt {
  uint32_t Probability = 0;
  uint32_t Correlation = 0;
  TC_FIELDS(Probability, Correlation)
  friend bool operator==(const NetemCorrupt&, const NetemCorrupt&) = default;
};

struct NetemRate {
  uint32_t Rate = 0;
  // Signed, so the size counted for a packet can be adjusted down as well as up.
  int32_t PacketOverhead = 0;
  int32_t CellSize = 0;
  int32_t CellOverhead = 0;
  TC_FIELDS(Rate, PacketOverhead, CellSize, CellOverhead)
  friend bool operator==(const NetemRate&, const NetemRate&) = default;
};

// The two 32-bit fields sit together, so DistDelay starts at offset 24, a multiple of 8, and no
// padding is needed.
struct NetemSlot {
  int64_t MinDelay = 0;  // nanoseconds
  int64_t MaxDelay = 0;
  int32_t MaxPackets = 0;
  int32_t MaxBytes = 0;
  int64_t DistDelay = 0;
  int64_t DistJitter = 0;
  TC_FIELDS(MinDelay, MaxDelay, MaxPackets, MaxBytes, DistDelay, DistJitter)
  friend bool operator==(const NetemSlot&, const NetemSlot&) = default;
};

// The loss models: four states (Gilbert-Elliot's general form, GI) or two
// (GE). Probabilities scaled to 0xFFFFFFFF.
struct NetemGiModel {
  uint32_t P13 = 0;
  uint32_t P31 = 0;
  uint32_t P32 = 0;
  uint32_t P14 = 0;
  uint32_t P23 = 0;
  TC_FIELDS(P13, P31, P32, P14, P23)
  friend bool operator==(const NetemGiModel&, const NetemGiModel&) = default;
};

struct NetemGeModel {
  uint32_t P = 0;   // good to bad
  uint32_t R = 0;   // bad to good
  uint32_t H = 0;   // loss in the bad state is 1-h
  uint32_t K1 = 0;  // loss in the good state, 1-k
  TC_FIELDS(P, R, H, K1)
  friend bool operator==(const NetemGeModel&, const NetemGeModel&) = default;
};

struct NetemLoss {
  std::optional<NetemGiModel> GI;
  std::optional<NetemGeModel> GE;
  TC_MEMBERS(GI, GE)
  friend bool operator==(const NetemLoss&, const NetemLoss&) = default;
};

// Six 4-byte fields make 24, already a multiple of 4, so the attributes can start right after the
// record.
static_assert(wireSize<NetemQopt>() == 24);
static_assert(wireSize<NetemSlot>() == 40);

struct Netem {
  NetemQopt Qopt;  // always sent
  std::optional<NetemCorr> Corr;
  std::optional<std::vector<int16_t>> DelayDist;
  std::optional<NetemReorder> Reorder;
  std::optional<NetemCorrupt> Corrupt;
  std::optional<NetemLoss> Loss;
  std::optional<NetemRate> Rate;
  std::optional<uint32_t> Ecn;
  std::optional<uint64_t> Rate64;
  std::optional<int64_t> Latency64;  // nanoseconds
  std::optional<int64_t> Jitter64;   // nanoseconds
  std::optional<NetemSlot> Slot;
  std::optional<uint64_t> PrngSeed;
  TC_MEMBERS(Qopt, Corr, DelayDist, Reorder, Corrupt, Loss, Rate, Ecn, Rate64, Latency64, Jitter64, Slot, PrngSeed)
  friend bool operator==(const Netem&, const Netem&) = default;
};

errors::Result<Bytes> marshalNetem(const Box<Netem>& rec);
errors::Error unmarshalNetem(Block data, Netem& rec);

}  // namespace tc
