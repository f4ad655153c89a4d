#pragma once
// The "ife" action: inter-FE encapsulation of packet metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// 22 bytes on the wire; sent padded to 24.
struct IfeParms {
  TC_ACT_COMMON_FIELDS
  uint16_t Flags = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, Flags)
  friend bool operator==(const IfeParms&, const IfeParms&) = default;
};
static_assert(wireSize<IfeParms>() == 22);

// The metadata to encode or decode. A member present without a value is
// allowed (taken from the packet); one with a value is used as given.
struct IfeMeta {
  std::optional<std::vector<uint32_t>> SkbMark;  // none or one value
  std::optional<std::vector<uint32_t>> Prio;
  std::optional<std::vector<uint16_t>> TcIndex;
  TC_MEMBERS(SkbMark, Prio, TcIndex)
  friend bool operator==(const IfeMeta&, const IfeMeta&) = default;
};

struct Ife {
  std::optional<IfeParms> Parms;
  std::optional<Tcft> Tm;
  std::optional<Bytes> DMac;  // hardware address
  std::optional<Bytes> SMac;
  std::optional<uint16_t> Type;
  std::optional<IfeMeta> MetaList;
  TC_MEMBERS(Parms, Tm, DMac, SMac, Type, MetaList)
  friend bool operator==(const Ife&, const Ife&) = default;
};

errors::Result<Bytes> marshalIfe(const Box<Ife>& rec);
errors::Error unmarshalIfe(Block data, Ife& rec);

}  // namespace tc
