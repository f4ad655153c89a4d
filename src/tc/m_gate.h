/*
 * Describes a gate by its priority, cycle timing, clock and flags, each optional, so a BaseTime of
 * 0 can be told from none given.
 */
#pragma once
// The "gate" action: time-based gating of a stream.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

using GateParms = ActParms;

struct Gate {
  std::optional<Tcft> Tm;
  std::optional<GateParms> Parms;
  std::optional<int32_t> Priority;
  // The kernel takes this and the two cycle times in nanoseconds: a one-millisecond cycle is a
  // CycleTime of 1000000.
  std::optional<uint64_t> BaseTime;
  std::optional<uint64_t> CycleTime;
  std::optional<uint64_t> CycleTimeExt;
  std::optional<uint32_t> Flags;
  // Signed like Linux's clockid_t; CLOCK_TAI, for example, is 11.
  std::optional<int32_t> ClockID;
  TC_MEMBERS(Tm, Parms, Priority, BaseTime, CycleTime, CycleTimeExt, Flags, ClockID)
  friend bool operator==(const Gate&, const Gate&) = default;
};

errors::Result<Bytes> marshalGate(const Box<Gate>& rec);
errors::Error unmarshalGate(ByteView data, Gate& rec);

}  // namespace tc
