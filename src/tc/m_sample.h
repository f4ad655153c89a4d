/*
 * Groups the sampling settings with the common action parameters and the times, all optional.
 */
#pragma once
// The "sample" action: send sampled packets to a psample group.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

using SampleParms = ActParms;

struct Sample {
  std::optional<Tcft> Tm;
  std::optional<SampleParms> Parms;
  // One packet in Rate is sampled on average, so 100 samples about 1% of them.
  std::optional<uint32_t> Rate;
  // The number of bytes to which a sampled packet is cut.
  std::optional<uint32_t> TruncSize;
  std::optional<uint32_t> SampleGroup;
  TC_MEMBERS(Tm, Parms, Rate, TruncSize, SampleGroup)
  friend bool operator==(const Sample&, const Sample&) = default;
};

errors::Result<Bytes> marshalSample(const Box<Sample>& rec);
errors::Error unmarshalSample(Block data, Sample& rec);

}  // namespace tc
