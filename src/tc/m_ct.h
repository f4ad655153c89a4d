#pragma once
// The "ct" action: connection tracking, with optional NAT and helper.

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

using CtParms = ActParms;

struct Ct {
  std::optional<CtParms> Parms;
  std::optional<Tcft> Tm;
  std::optional<uint16_t> Action;
  std::optional<uint16_t> Zone;
  std::optional<uint32_t> Mark;
  std::optional<uint32_t> MarkMask;
  std::optional<Bytes> Labels;      // 16 bytes
  std::optional<Bytes> LabelsMask;  // 16 bytes
  std::optional<Bytes> NatIPv4Min;  // IPv4 address, 4 bytes or IPv4-mapped
  std::optional<Bytes> NatIPv4Max;
  std::optional<Bytes> NatIPv6Min;  // IPv6 address, 16 bytes
  std::optional<Bytes> NatIPv6Max;
  std::optional<uint16_t> NatPortMin;  // held in host order
  std::optional<uint16_t> NatPortMax;
  std::optional<std::string> HelperName;
  std::optional<uint8_t> HelperFamily;
  std::optional<uint8_t> HelperProto;
  TC_MEMBERS(Parms, Tm, Action, Zone, Mark, MarkMask, Labels, LabelsMask, NatIPv4Min, NatIPv4Max, NatIPv6Min,
             NatIPv6Max, NatPortMin, NatPortMax, HelperName, HelperFamily, HelperProto)
  friend bool operator==(const Ct&, const Ct&) = default;
};

errors::Result<Bytes> marshalCt(const Box<Ct>& rec);
errors::Error unmarshalCt(Block data, Ct& rec);

}  // namespace tc
