#pragma once
// "htb": hierarchical token bucket. The same record carries the queueing
// discipline's options (Init, DirectQlen, Offload) and a class's (Parms,
// Rate64, Ceil64, and the rate tables the kernel reports).

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/ratetable.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct HtbOpt {
  RateSpec Rate;
  RateSpec Ceil;
  uint32_t Buffer = 0;   // ticks
  uint32_t Cbuffer = 0;  // ticks
  uint32_t Quantum = 0;
  uint32_t Level = 0;
  uint32_t Prio = 0;
  TC_FIELDS(Rate, Ceil, Buffer, Cbuffer, Quantum, Level, Prio)
  friend bool operator==(const HtbOpt&, const HtbOpt&) = default;
};

struct HtbGlob {
  uint32_t Version = 0;
  uint32_t Rate2Quantum = 0;
  uint32_t Defcls = 0;  // minor number of the default class
  uint32_t Debug = 0;
  uint32_t DirectPkts = 0;
  TC_FIELDS(Version, Rate2Quantum, Defcls, Debug, DirectPkts)
  friend bool operator==(const HtbGlob&, const HtbGlob&) = default;
};

static_assert(wireSize<HtbOpt>() == 44);
static_assert(wireSize<HtbGlob>() == 20);

struct Htb {
  std::optional<HtbOpt> Parms;
  std::optional<HtbGlob> Init;
  std::optional<Bytes> Ctab;  // reported by the kernel, never sent
  std::optional<Bytes> Rtab;  // reported by the kernel, never sent
  std::optional<uint32_t> DirectQlen;
  std::optional<uint64_t> Rate64;
  std::optional<uint64_t> Ceil64;
  std::optional<bool> Offload;
  TC_MEMBERS(Parms, Init, Ctab, Rtab, DirectQlen, Rate64, Ceil64, Offload)
  friend bool operator==(const Htb&, const Htb&) = default;
};

errors::Result<Bytes> marshalHtb(const Box<Htb>& rec);
errors::Error unmarshalHtb(Block data, Htb& rec);

}  // namespace tc
