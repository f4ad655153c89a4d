#pragma once
// The "connmark" action: restore the connection mark onto the packet.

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

// 22 bytes on the wire; sent padded to 24.
struct ConnmarkParam {
  TC_ACT_COMMON_FIELDS
  uint16_t Zone = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, Zone)
  friend bool operator==(const ConnmarkParam&, const ConnmarkParam&) = default;
};
static_assert(wireSize<ConnmarkParam>() == 22);

struct Connmark {
  std::optional<ConnmarkParam> Parms;
  std::optional<Tcft> Tm;
  TC_MEMBERS(Parms, Tm)
  friend bool operator==(const Connmark&, const Connmark&) = default;
};

errors::Result<Bytes> marshalConnmark(const Box<Connmark>& rec);
errors::Error unmarshalConnmark(Block data, Connmark& rec);

}  // namespace tc
