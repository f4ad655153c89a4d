#pragma once
// The "gate" action: time-based gating of a stream.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

using GateParms = ActParms;

// One interval of the gate's schedule.
struct GateEntry {
  std::optional<uint32_t> Index;
  std::optional<bool> Gate;  // flag: present means open
  std::optional<uint32_t> Interval;  // nanoseconds
  std::optional<int32_t> Ipv;        // internal priority, -1 none
  std::optional<int32_t> MaxOctets;  // -1 unlimited
  TC_MEMBERS(Index, Gate, Interval, Ipv, MaxOctets)
  friend bool operator==(const GateEntry&, const GateEntry&) = default;
};

struct Gate {
  std::optional<Tcft> Tm;
  std::optional<GateParms> Parms;
  std::optional<int32_t> Priority;
  std::optional<std::vector<GateEntry>> Entries;
  std::optional<uint64_t> BaseTime;
  std::optional<uint64_t> CycleTime;
  std::optional<uint64_t> CycleTimeExt;
  std::optional<uint32_t> Flags;
  std::optional<int32_t> ClockID;
  TC_MEMBERS(Tm, Parms, Priority, Entries, BaseTime, CycleTime, CycleTimeExt, Flags, ClockID)
  friend bool operator==(const Gate&, const Gate&) = default;
};

errors::Result<Bytes> marshalGate(const Box<Gate>& rec);
errors::Error unmarshalGate(Block data, Gate& rec);

}  // namespace tc
