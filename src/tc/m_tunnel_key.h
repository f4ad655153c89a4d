#pragma once
// The "tunnel_key" action: set or release tunnel metadata.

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

struct TunnelParms {
  TC_ACT_COMMON_FIELDS
  uint32_t TunnelKeyAction = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, TunnelKeyAction)
  friend bool operator==(const TunnelParms&, const TunnelParms&) = default;
};
static_assert(wireSize<TunnelParms>() == 24);

// Tunnel options: Geneve options (any number), or one VXLAN or ERSPAN set.
struct TunnelKeyGeneveOpt {
  std::optional<uint16_t> Class;  // network order on the wire
  std::optional<uint8_t> Type;
  std::optional<Bytes> Data;  // a multiple of 4 bytes
  TC_MEMBERS(Class, Type, Data)
  friend bool operator==(const TunnelKeyGeneveOpt&, const TunnelKeyGeneveOpt&) = default;
};

struct TunnelKeyVxlanOpt {
  std::optional<uint32_t> Gbp;  // group policy id
  TC_MEMBERS(Gbp)
  friend bool operator==(const TunnelKeyVxlanOpt&, const TunnelKeyVxlanOpt&) = default;
};

struct TunnelKeyErspanOpt {
  std::optional<uint8_t> Ver;
  std::optional<uint32_t> Index;  // version 1; network order on the wire
  std::optional<uint8_t> Dir;     // version 2
  std::optional<uint8_t> HwID;    // version 2
  TC_MEMBERS(Ver, Index, Dir, HwID)
  friend bool operator==(const TunnelKeyErspanOpt&, const TunnelKeyErspanOpt&) = default;
};

struct TunnelKeyEncOpts {
  std::optional<std::vector<TunnelKeyGeneveOpt>> Geneve;
  std::optional<TunnelKeyVxlanOpt> Vxlan;
  std::optional<TunnelKeyErspanOpt> Erspan;
  TC_MEMBERS(Geneve, Vxlan, Erspan)
  friend bool operator==(const TunnelKeyEncOpts&, const TunnelKeyEncOpts&) = default;
};

struct TunnelKey {
  std::optional<Tcft> Tm;
  std::optional<TunnelParms> Parms;
  std::optional<Bytes> KeyEncSrc;  // IPv4 (4 bytes or IPv4-mapped) or IPv6 (16 bytes)
  std::optional<Bytes> KeyEncDst;
  std::optional<uint32_t> KeyEncKeyID;    // held in host order
  std::optional<uint16_t> KeyEncDstPort;  // held in host order
  std::optional<uint8_t> KeyNoCSUM;
  std::optional<TunnelKeyEncOpts> KeyEncOpts;
  std::optional<uint8_t> KeyEncTOS;
  std::optional<uint8_t> KeyEncTTL;
  std::optional<bool> KeyNoFrag;  // flag: present means sent
  TC_MEMBERS(Tm, Parms, KeyEncSrc, KeyEncDst, KeyEncKeyID, KeyEncDstPort, KeyNoCSUM, KeyEncOpts, KeyEncTOS, KeyEncTTL,
             KeyNoFrag)
  friend bool operator==(const TunnelKey&, const TunnelKey&) = default;
};

errors::Result<Bytes> marshalTunnelKey(const Box<TunnelKey>& rec);
errors::Error unmarshalTunnelKey(Block data, TunnelKey& rec);

}  // namespace tc
