#pragma once
// "gred": generic random early detection, one RED queue per virtual queue
// (drop precedence). The kernel reports every virtual queue twice: all at
// once as an array of parameter records, and one nest each with counters.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// The parameters and counters of one virtual queue.
struct GredQopt {
  uint32_t Limit = 0;   // bytes
  uint32_t QthMin = 0;  // bytes
  uint32_t QthMax = 0;  // bytes
  uint32_t DP = 0;      // the virtual queue
  uint32_t Backlog = 0;
  uint32_t Qave = 0;
  uint32_t Forced = 0;
  uint32_t Early = 0;
  uint32_t Other = 0;
  uint32_t Pdrop = 0;
  uint8_t Wlog = 0;
  uint8_t Plog = 0;
  uint8_t ScellLog = 0;
  uint8_t Prio = 0;
  uint32_t Packets = 0;
  uint32_t Bytesin = 0;
  TC_FIELDS(Limit, QthMin, QthMax, DP, Backlog, Qave, Forced, Early, Other, Pdrop, Wlog, Plog, ScellLog, Prio,
            Packets, Bytesin)
  friend bool operator==(const GredQopt&, const GredQopt&) = default;
};
static_assert(wireSize<GredQopt>() == 52);

// The table of virtual queues.
struct GredSopt {
  uint32_t DPs = 0;
  uint32_t DefDP = 0;
  uint8_t Grio = 0;
  uint8_t Flags = 0;
  uint16_t Pad = 0;
  TC_FIELDS(DPs, DefDP, Grio, Flags, Pad)
  friend bool operator==(const GredSopt&, const GredSopt&) = default;
};
static_assert(wireSize<GredSopt>() == 12);

// One virtual queue's nest; the counters are the kernel's.
struct GredVq {
  std::optional<uint32_t> DP;
  std::optional<uint64_t> StatBytes;
  std::optional<uint32_t> StatPackets;
  std::optional<uint32_t> StatBacklog;
  std::optional<uint32_t> StatProbDrop;
  std::optional<uint32_t> StatProbMark;
  std::optional<uint32_t> StatForcedDrop;
  std::optional<uint32_t> StatForcedMark;
  std::optional<uint32_t> StatPdrop;
  std::optional<uint32_t> StatOther;
  std::optional<uint32_t> Flags;
  TC_MEMBERS(DP, StatBytes, StatPackets, StatBacklog, StatProbDrop, StatProbMark, StatForcedDrop,
             StatForcedMark, StatPdrop, StatOther, Flags)
  friend bool operator==(const GredVq&, const GredVq&) = default;
};

struct Gred {
  std::optional<GredSopt> DPs;
  std::optional<std::vector<uint32_t>> MaxP;  // one per virtual queue
  std::optional<uint32_t> Limit;
  std::optional<std::vector<GredQopt>> Parms;  // one per virtual queue
  std::optional<Bytes> Stab;                   // 256 bytes, sent with a queue's parameters
  std::optional<std::vector<GredVq>> VQs;
  TC_MEMBERS(DPs, MaxP, Limit, Parms, Stab, VQs)
  friend bool operator==(const Gred&, const Gred&) = default;
};

errors::Result<Bytes> marshalGred(const Box<Gred>& rec);
errors::Error unmarshalGred(Block data, Gred& rec);

}  // namespace tc
