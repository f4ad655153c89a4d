#pragma once
// The "tunnel_key" action: set or release tunnel metadata.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct TunnelParms {
  TC_ACT_COMMON_FIELDS
  uint32_t TunnelKeyAction = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, TunnelKeyAction)
  friend bool operator==(const TunnelParms&, const TunnelParms&) = default;
};
static_assert(wireSize<TunnelParms>() == 24);

struct TunnelKey {
  std::optional<Tcft> Tm;
  std::optional<TunnelParms> Parms;
  std::optional<Bytes> KeyEncSrc;  // IPv4 (4 bytes or IPv4-mapped) or IPv6 (16 bytes)
  std::optional<Bytes> KeyEncDst;
  std::optional<uint32_t> KeyEncKeyID;    // held in host order
  std::optional<uint16_t> KeyEncDstPort;  // held in host order
  std::optional<uint8_t> KeyNoCSUM;
  std::optional<uint8_t> KeyEncTOS;
  std::optional<uint8_t> KeyEncTTL;
  std::optional<bool> KeyNoFrag;  // flag: present means sent
  TC_MEMBERS(Tm, Parms, KeyEncSrc, KeyEncDst, KeyEncKeyID, KeyEncDstPort, KeyNoCSUM, KeyEncTOS, KeyEncTTL,
             KeyNoFrag)
  friend bool operator==(const TunnelKey&, const TunnelKey&) = default;
};

errors::Result<Bytes> marshalTunnelKey(const Box<TunnelKey>& rec);
errors::Error unmarshalTunnelKey(ByteView data, TunnelKey& rec);

}  // namespace tc
