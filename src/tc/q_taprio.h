/*
 * Defines the options as independently optional members and declares the functions that convert
 * them to and from attributes.
 */
#pragma once
// "taprio": time-aware priority scheduling (gate schedules per traffic class).

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/box.h"
#include "tc/q_mqPrio.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct TaPrio {
  // The record type is shared with q_mqPrio.h, so a change to its layout there also changes what
  // is sent here.
  std::optional<MqPrioQopt> PrioMap;
  std::optional<int64_t> SchedBaseTime;  // nanoseconds
  std::optional<int32_t> SchedClockID;
  std::optional<int64_t> SchedCycleTime;
  std::optional<int64_t> SchedCycleTimeExtension;
  std::optional<uint32_t> Flags;
  std::optional<uint32_t> TxTimeDelay;
  TC_MEMBERS(PrioMap, SchedBaseTime, SchedClockID, SchedCycleTime, SchedCycleTimeExtension, Flags,
             TxTimeDelay)
  friend bool operator==(const TaPrio&, const TaPrio&) = default;
};

errors::Result<Bytes> marshalTaPrio(const Box<TaPrio>& rec);
errors::Error unmarshalTaPrio(ByteView data, TaPrio& rec);

}  // namespace tc
