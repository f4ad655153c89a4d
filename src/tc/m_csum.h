/*
 * Declares the csum action's parameters and the record that carries them along with the kernel's
 * timestamps.
 */
#pragma once
// The "csum" action: recompute checksums of the named headers.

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

struct CsumParms {
  TC_ACT_COMMON_FIELDS
  uint32_t UpdateFlags = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, UpdateFlags)
  friend bool operator==(const CsumParms&, const CsumParms&) = default;
};
// Six 4-byte fields make 24 bytes, already a multiple of 4, so a plain Field row is enough and no
// padding hook is needed.
static_assert(wireSize<CsumParms>() == 24);

struct Csum {
  std::optional<CsumParms> Parms;
  std::optional<Tcft> Tm;
  TC_MEMBERS(Parms, Tm)
  friend bool operator==(const Csum&, const Csum&) = default;
};

errors::Result<Bytes> marshalCsum(const Box<Csum>& rec);
errors::Error unmarshalCsum(Block data, Csum& rec);

}  // namespace tc
