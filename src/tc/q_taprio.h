#pragma once
// "taprio": time-aware priority scheduling (gate schedules per traffic class).

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/q_mqprio.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// One gate interval of a schedule.
struct TaPrioSchedEntry {
  std::optional<uint32_t> Index;
  std::optional<uint8_t> Cmd;  // 0 set gates, 1 set and hold, 2 set and release
  std::optional<uint32_t> GateMask;
  std::optional<uint32_t> Interval;  // nanoseconds
  TC_MEMBERS(Index, Cmd, GateMask, Interval)
  friend bool operator==(const TaPrioSchedEntry&, const TaPrioSchedEntry&) = default;
};

// A schedule: the operational one sits at the top of the options, the one
// waiting to take over in a nest of its own.
struct TaPrioSched {
  std::optional<int64_t> BaseTime;  // nanoseconds
  std::optional<std::vector<TaPrioSchedEntry>> Entries;
  std::optional<int64_t> CycleTime;
  std::optional<int64_t> CycleTimeExtension;
  TC_MEMBERS(BaseTime, Entries, CycleTime, CycleTimeExtension)
  friend bool operator==(const TaPrioSched&, const TaPrioSched&) = default;
};

// Per traffic class: the largest frame it may send, and whether it is
// preemptible.
struct TaPrioTcEntry {
  std::optional<uint32_t> Index;
  std::optional<uint32_t> MaxSdu;
  std::optional<uint32_t> Fp;
  TC_MEMBERS(Index, MaxSdu, Fp)
  friend bool operator==(const TaPrioTcEntry&, const TaPrioTcEntry&) = default;
};

struct TaPrio {
  std::optional<MqPrioQopt> PrioMap;
  std::optional<int64_t> SchedBaseTime;  // nanoseconds
  std::optional<int32_t> SchedClockID;
  std::optional<int64_t> SchedCycleTime;
  std::optional<int64_t> SchedCycleTimeExtension;
  std::optional<uint32_t> Flags;
  std::optional<uint32_t> TxTimeDelay;
  std::optional<std::vector<TaPrioSchedEntry>> SchedEntries;  // the operational schedule's
  std::optional<TaPrioSched> AdminSched;
  std::optional<std::vector<TaPrioTcEntry>> TcEntries;
  TC_MEMBERS(PrioMap, SchedBaseTime, SchedClockID, SchedCycleTime, SchedCycleTimeExtension, Flags,
             TxTimeDelay, SchedEntries, AdminSched, TcEntries)
  friend bool operator==(const TaPrio&, const TaPrio&) = default;
};

errors::Result<Bytes> marshalTaPrio(const Box<TaPrio>& rec);
errors::Error unmarshalTaPrio(Block data, TaPrio& rec);

}  // namespace tc
