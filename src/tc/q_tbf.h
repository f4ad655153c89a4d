#pragma once
// "tbf": the token bucket the agent installs where the kernel lacks "ptb".

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/ratetable.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct TbfQopt {
  RateSpec Rate;
  RateSpec PeakRate;
  uint32_t Limit = 0;   // queue limit, bytes
  uint32_t Buffer = 0;  // bucket, as a transmit time in ticks
  uint32_t Mtu = 0;     // peak bucket, bytes
  TC_FIELDS(Rate, PeakRate, Limit, Buffer, Mtu)
  friend bool operator==(const TbfQopt&, const TbfQopt&) = default;
};

struct Tbf {
  std::optional<TbfQopt> Parms;
  std::optional<uint64_t> Rate64;  // bytes/s, reported from 2^32 on
  std::optional<uint64_t> Prate64;
  std::optional<uint32_t> Burst;
  std::optional<uint32_t> Pburst;
  TC_MEMBERS(Parms, Rate64, Prate64, Burst, Pburst)
  friend bool operator==(const Tbf&, const Tbf&) = default;
};

static_assert(wireSize<TbfQopt>() == 36);

errors::Result<Bytes> marshalTbf(const Box<Tbf>& tbf);
errors::Error unmarshalTbf(Block data, Tbf& tbf);

}  // namespace tc
