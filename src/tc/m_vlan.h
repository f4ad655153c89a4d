#pragma once
// The "vlan" action: push, pop or modify a VLAN tag.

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

struct VLanParms {
  TC_ACT_COMMON_FIELDS
  uint32_t VLanAction = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, VLanAction)
  friend bool operator==(const VLanParms&, const VLanParms&) = default;
};
// The shared fields take 20 bytes and VLanAction adds 4.
static_assert(wireSize<VLanParms>() == 24);

struct VLan {
  std::optional<Tcft> Tm;
  std::optional<VLanParms> Parms;
  std::optional<uint16_t> PushID;
  std::optional<uint16_t> PushProtocol;  // written as held (host order)
  std::optional<uint32_t> PushPriority;
  std::optional<Bytes> PushEthDst;  // hardware address, for push_eth
  std::optional<Bytes> PushEthSrc;
  TC_MEMBERS(Tm, Parms, PushID, PushProtocol, PushPriority, PushEthDst, PushEthSrc)
  friend bool operator==(const VLan&, const VLan&) = default;
};

errors::Result<Bytes> marshalVlan(const Box<VLan>& rec);
errors::Error unmarshalVLan(Block data, VLan& rec);

}  // namespace tc
