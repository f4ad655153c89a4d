#pragma once
// The "police" action: a token-bucket policer. Its attribute list is also
// the policing attribute of the "basic", "fw", "rsvp", "u32" and "bpf"
// classifiers.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/ratetable.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Police {
  std::optional<Policy> Tbf;
  std::optional<RateSpec> Rate;
  std::optional<RateSpec> PeakRate;
  std::optional<uint32_t> AvRate;
  std::optional<uint32_t> Result;
  std::optional<Tcft> Tm;
  std::optional<uint64_t> Rate64;      // read only
  std::optional<uint64_t> PeakRate64;  // read only
  std::optional<uint64_t> PktRate64;   // packets/s, instead of a byte rate
  std::optional<uint64_t> PktBurst64;  // the burst's transmit time at PktRate64, in ticks
  TC_MEMBERS(Tbf, Rate, PeakRate, AvRate, Result, Tm, Rate64, PeakRate64, PktRate64, PktBurst64)
  friend bool operator==(const Police&, const Police&) = default;
};

errors::Result<Bytes> marshalPolice(const Box<Police>& rec);
errors::Error unmarshalPolice(Block data, Police& rec);

}  // namespace tc
