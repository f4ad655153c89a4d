#pragma once
// "mqprio": maps packet priorities to traffic classes and those to ranges of
// a multi-queue device's transmit queues. Its options are an 82-byte record,
// padded to 84, followed by an attribute list.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct MqPrioQopt {
  uint8_t NumTc = 0;
  std::array<uint8_t, 16> PrioTcMap{};
  uint8_t Hw = 0;
  std::array<uint16_t, 16> Count{};
  std::array<uint16_t, 16> Offset{};
  TC_FIELDS(NumTc, PrioTcMap, Hw, Count, Offset)
  friend bool operator==(const MqPrioQopt&, const MqPrioQopt&) = default;
};

static_assert(wireSize<MqPrioQopt>() == 82);

// Per traffic class: whether it is preemptible.
struct MqPrioTcEntry {
  std::optional<uint32_t> Index;
  std::optional<uint32_t> Fp;
  TC_MEMBERS(Index, Fp)
  friend bool operator==(const MqPrioTcEntry&, const MqPrioTcEntry&) = default;
};

struct MqPrio {
  std::optional<MqPrioQopt> Opt;  // required
  std::optional<uint16_t> Mode;
  std::optional<uint16_t> Shaper;
  std::optional<std::vector<uint64_t>> MinRate64;  // bytes/s, one per traffic class
  std::optional<std::vector<uint64_t>> MaxRate64;
  std::optional<std::vector<MqPrioTcEntry>> TcEntries;
  TC_MEMBERS(Opt, Mode, Shaper, MinRate64, MaxRate64, TcEntries)
  friend bool operator==(const MqPrio&, const MqPrio&) = default;
};

errors::Result<Bytes> marshalMqPrio(const Box<MqPrio>& rec);
errors::Error unmarshalMqPrio(Block data, MqPrio& rec);

}  // namespace tc
