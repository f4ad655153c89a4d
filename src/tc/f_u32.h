#pragma once
// The "u32" classifier: masked 32-bit words of the packet, with hash
// tables and links between them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_police.h"
#include "tc/m_action.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// One masked word: (packet word at Off AND Mask) == Val. Mask and Val are in
// the packet's byte order and written exactly as held.
struct U32Key {
  uint32_t Mask = 0;
  uint32_t Val = 0;
  uint32_t Off = 0;
  uint32_t OffMask = 0;
  TC_FIELDS(Mask, Val, Off, OffMask)
  friend bool operator==(const U32Key&, const U32Key&) = default;
};
static_assert(wireSize<U32Key>() == 16);

// The selector. OffMask and Hmask are held in host order and travel in
// network order.
struct U32Sel {
  uint8_t Flags = 0;
  uint8_t Offshift = 0;
  uint8_t NKeys = 0;
  uint16_t OffMask = 0;
  uint16_t Off = 0;
  uint16_t Offoff = 0;
  uint16_t Hoff = 0;
  uint32_t Hmask = 0;
  std::vector<U32Key> Keys;
  TC_MEMBERS(Flags, Offshift, NKeys, OffMask, Off, Offoff, Hoff, Hmask, Keys)
  friend bool operator==(const U32Sel&, const U32Sel&) = default;
};

struct U32Mark {
  uint32_t Val = 0;
  uint32_t Mask = 0;
  uint32_t Success = 0;
  TC_FIELDS(Val, Mask, Success)
  friend bool operator==(const U32Mark&, const U32Mark&) = default;
};
static_assert(wireSize<U32Mark>() == 12);

struct U32Pcnt {
  uint64_t RCnt = 0;
  uint64_t RHit = 0;
  std::vector<uint64_t> RCnts;  // per-key counters; not read
  TC_MEMBERS(RCnt, RHit, RCnts)
  friend bool operator==(const U32Pcnt&, const U32Pcnt&) = default;
};

struct U32 {
  std::optional<uint32_t> ClassID;
  std::optional<uint32_t> Hash;
  std::optional<uint32_t> Link;
  std::optional<uint32_t> Divisor;
  std::optional<U32Sel> Sel;
  std::optional<std::string> InDev;
  std::optional<U32Pcnt> Pcnt;  // read only
  std::optional<U32Mark> Mark;
  std::optional<uint32_t> Flags;
  Box<::tc::Police> Police;
  std::optional<std::vector<Action>> Actions;
  TC_MEMBERS(ClassID, Hash, Link, Divisor, Sel, InDev, Pcnt, Mark, Flags, Police, Actions)
  friend bool operator==(const U32&, const U32&) = default;
};

errors::Result<Bytes> marshalU32(const Box<U32>& rec);
errors::Error unmarshalU32(Block data, U32& rec);

// The selector's wire form, after checking that NKeys counts the keys.
errors::Result<Bytes> validateU32SelOptions(const U32Sel& sel);
errors::Error extractU32Sel(Block data, U32Sel& sel);
errors::Error extractU32Pcnt(Block data, U32Pcnt& pcnt);

}  // namespace tc
