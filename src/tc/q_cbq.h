/*
 * Declares the cbq option record, the fixed-layout structures it carries and the conversions. Each
 * structure lists its fields in wire order through TC_FIELDS, reserved bytes included, and a size
 * check guards the total. The outer record wraps the structures in optionals, so each one is
 * present or absent as a whole.
 */
#pragma once
// "cbq": class-based queueing, queueing discipline and class options.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/ratetable.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// Change is a bit mask that tells the kernel which of the other values to apply.
struct CbqLssOpt {
  uint8_t Change = 0;
  uint8_t Flags = 0;
  uint8_t EwmaLog = 0;
  uint8_t Level = 0;
  uint32_t Maxidle = 0;
  uint32_t Minidle = 0;
  uint32_t OffTime = 0;
  uint32_t Avpkt = 0;
  TC_FIELDS(Change, Flags, EwmaLog, Level, Maxidle, Minidle, OffTime, Avpkt)
  friend bool operator==(const CbqLssOpt&, const CbqLssOpt&) = default;
};

struct CbqWrrOpt {
  uint8_t Flags = 0;
  uint8_t Priority = 0;
  uint8_t CPriority = 0;
  // Fills the fourth byte so that Allot starts at offset 4.
  uint8_t Reserved = 0;
  uint32_t Allot = 0;
  uint32_t Weight = 0;
  TC_FIELDS(Flags, Priority, CPriority, Reserved, Allot, Weight)
  friend bool operator==(const CbqWrrOpt&, const CbqWrrOpt&) = default;
};

struct CbqFOpt {
  uint32_t Split = 0;
  uint32_t Defmap = 0;
  // Mask of the Defmap bits to change; bits left at 0 here keep their earlier setting in the
  // kernel.
  uint32_t Defchange = 0;
  TC_FIELDS(Split, Defmap, Defchange)
  friend bool operator==(const CbqFOpt&, const CbqFOpt&) = default;
};

struct CbqOvl {
  uint8_t Strategy = 0;
  uint8_t Priority2 = 0;
  uint16_t Pad = 0;
  uint32_t Penalty = 0;
  TC_FIELDS(Strategy, Priority2, Pad, Penalty)
  friend bool operator==(const CbqOvl&, const CbqOvl&) = default;
};

struct CbqPolice {
  uint8_t Police = 0;
  uint8_t Res1 = 0;
  uint16_t Res2 = 0;
  TC_FIELDS(Police, Res1, Res2)
  friend bool operator==(const CbqPolice&, const CbqPolice&) = default;
};

// These checks catch a field that is added, dropped or resized by mistake. Here four single bytes
// and four 32-bit words give 4 + 16 = 20.
static_assert(wireSize<CbqLssOpt>() == 20);
static_assert(wireSize<CbqWrrOpt>() == 12);
static_assert(wireSize<CbqFOpt>() == 12);
static_assert(wireSize<CbqOvl>() == 8);
// One byte, one reserved byte and a reserved 16-bit value give 4.
static_assert(wireSize<CbqPolice>() == 4);

struct Cbq {
  std::optional<CbqLssOpt> LssOpt;
  std::optional<CbqWrrOpt> WrrOpt;
  std::optional<CbqFOpt> FOpt;
  std::optional<CbqOvl> OVLStrategy;
  std::optional<RateSpec> Rate;  // reported by the kernel, never sent
  std::optional<Bytes> RTab;     // reported by the kernel, never sent
  std::optional<CbqPolice> Police;
  TC_MEMBERS(LssOpt, WrrOpt, FOpt, OVLStrategy, Rate, RTab, Police)
  friend bool operator==(const Cbq&, const Cbq&) = default;
};

errors::Result<Bytes> marshalCbq(const Box<Cbq>& rec);
errors::Error unmarshalCbq(Block data, Cbq& rec);

}  // namespace tc
