/*
 * Keeps the mirred target as a device in the parameter record or as a block id, next to the
 * operation to carry out.
 */
#pragma once
// The "mirred" action: mirror or redirect to another device or block.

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

// Five common 4-byte fields, then Eaction and IfIndex: 20 + 8 = 28 bytes, as the assertion below
// checks.
struct MirredParam {
  TC_ACT_COMMON_FIELDS
  uint32_t Eaction = 0;
  uint32_t IfIndex = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, Eaction, IfIndex)
  friend bool operator==(const MirredParam&, const MirredParam&) = default;
};
static_assert(wireSize<MirredParam>() == 28);

struct Mirred {
  std::optional<Tcft> Tm;
  std::optional<MirredParam> Parms;
  // The kernel refuses a block given together with a nonzero IfIndex in Parms.
  std::optional<uint32_t> BlockID;
  TC_MEMBERS(Tm, Parms, BlockID)
  friend bool operator==(const Mirred&, const Mirred&) = default;
};

errors::Result<Bytes> marshalMirred(const Box<Mirred>& rec);
errors::Error unmarshalMirred(Block data, Mirred& rec);

}  // namespace tc
