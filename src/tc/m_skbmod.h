#pragma once
// The "skbmod" action: rewrite MAC addresses or the Ethernet type.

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

struct SkbModParms {
  TC_ACT_COMMON_FIELDS
  uint32_t Reserved = 0;  // alignment of the kernel's 64-bit flags
  uint64_t Flags = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, Reserved, Flags)
  friend bool operator==(const SkbModParms&, const SkbModParms&) = default;
};
static_assert(wireSize<SkbModParms>() == 32);

struct SkbMod {
  std::optional<Tcft> Tm;
  std::optional<SkbModParms> Parms;
  std::optional<Bytes> DMac;  // hardware address
  std::optional<Bytes> SMac;
  std::optional<uint16_t> EType;
  TC_MEMBERS(Tm, Parms, DMac, SMac, EType)
  friend bool operator==(const SkbMod&, const SkbMod&) = default;
};

errors::Result<Bytes> marshalSkbMod(const Box<SkbMod>& rec);
errors::Error unmarshalSkbMod(Block data, SkbMod& rec);

}  // namespace tc
