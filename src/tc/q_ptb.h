/*
 * Describes the ptb options and statistics as fixed records plus optional attributes. PtbQopt
 * travels whole inside Ptb::Parms, while the 64-bit rates sit beside it as separate values. Both
 * the parameters and the statistics carry one slot for each virtual queue.
 */
#pragma once
// "ptb": the agent's root with a guaranteed rate, a ceiling and seven
// per-application virtual queues.

#include <array>
#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/ratetable.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct PtbVirtOpt {
  uint64_t Rate = 0;  // bytes per second; 0 marks an unused slot
  uint32_t Buffer = 0;
  uint32_t Limit = 0;
  TC_FIELDS(Rate, Buffer, Limit)
  friend bool operator==(const PtbVirtOpt&, const PtbVirtOpt&) = default;
};

// Sizes the Apps array in both PtbQopt and PtbXStats, so changing it changes both wire layouts and
// breaks the size checks below.
inline constexpr size_t kPtbApps = 7;

struct PtbQopt {
  RateSpec Rate;
  uint32_t Limit = 0;
  uint32_t Buffer = 0;
  uint32_t Mtu = 0;
  // With this word Apps starts at byte 48, a multiple of 8 that suits its 64-bit rates; without it
  // the offset would be 44.
  uint32_t Pad = 0;
  RateSpec Ceil;
  uint32_t CLimit = 0;
  uint32_t CBuffer = 0;
  std::array<PtbVirtOpt, kPtbApps> Apps{};
  TC_FIELDS(Rate, Limit, Buffer, Mtu, Pad, Ceil, CLimit, CBuffer, Apps)
  friend bool operator==(const PtbQopt&, const PtbQopt&) = default;
};

struct Ptb {
  // Optional because a dump may lack it, but marshalPtb refuses a record without it.
  std::optional<PtbQopt> Parms;
  std::optional<uint32_t> Burst;
  std::optional<uint32_t> Pburst;  // reported by the kernel, never sent
  // When set, it replaces Parms->Rate.Rate in marshalPtb's check against the ceiling.
  std::optional<uint64_t> Rate64;
  std::optional<uint64_t> Ceil64;
  TC_MEMBERS(Parms, Burst, Pburst, Rate64, Ceil64)
  friend bool operator==(const Ptb&, const Ptb&) = default;
};

struct PtbVirtXstats {
  uint64_t Packets = 0;
  uint64_t Bytes = 0;
  uint64_t Tokens = 0;
  uint32_t Backlog = 0;
  uint32_t Drops = 0;
  TC_FIELDS(Packets, Bytes, Tokens, Backlog, Drops)
  friend bool operator==(const PtbVirtXstats&, const PtbVirtXstats&) = default;
};

struct PtbXStats {
  int32_t Tokens = 0;
  int32_t PToken = 0;
  int32_t CTokens = 0;
  uint32_t App = 0;
  std::array<PtbVirtXstats, kPtbApps> Apps{};
  TC_FIELDS(Tokens, PToken, CTokens, App, Apps)
  friend bool operator==(const PtbXStats&, const PtbXStats&) = default;
};

// Two 12-byte RateSpecs, six 4-byte words and seven 16-byte slots: 24 + 24 + 112 = 160.
static_assert(wireSize<PtbQopt>() == 160);
// Four 4-byte words and seven 32-byte slots: 16 + 224 = 240.
static_assert(wireSize<PtbXStats>() == 240);

errors::Result<Bytes> marshalPtb(const Box<Ptb>& ptb);
errors::Error unmarshalPtb(Block data, Ptb& ptb);

}  // namespace tc
