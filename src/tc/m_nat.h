/*
 * Defines the nat action's fixed parameter record and the optional wrapper that marshalNat and
 * unmarshalNat work on.
 */
#pragma once
// The "nat" action: stateless address translation.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// 20 bytes of common fields plus four 4-byte ones make 36. The kernel reads OldAddr, NewAddr and
// Mask in network byte order, which their plain uint32_t type does not show.
struct NatParms {
  TC_ACT_COMMON_FIELDS
  uint32_t OldAddr = 0;
  uint32_t NewAddr = 0;
  uint32_t Mask = 0;
  uint32_t Flags = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, OldAddr, NewAddr, Mask, Flags)
  friend bool operator==(const NatParms&, const NatParms&) = default;
};
static_assert(wireSize<NatParms>() == 36);

struct Nat {
  std::optional<NatParms> Parms;
  std::optional<Tcft> Tm;
  TC_MEMBERS(Parms, Tm)
  friend bool operator==(const Nat&, const Nat&) = default;
};

errors::Result<Bytes> marshalNat(const Box<Nat>& rec);
errors::Error unmarshalNat(Block data, Nat& rec);

}  // namespace tc
