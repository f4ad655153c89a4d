/*
 * Holds the ctinfo settings, counters and times as optional members, so an unset one stays
 * distinct from one set to zero.
 */
#pragma once
// The "ctinfo" action: copy conntrack mark bits into DSCP or the packet mark.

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

using CtInfoAct = ActParms;

struct CtInfo {
  std::optional<Tcft> Tm;
  std::optional<CtInfoAct> Act;
  std::optional<uint16_t> Zone;
  // The kernel wants six adjacent bits here: with 0xfc000000 the masked mark is shifted down by 26
  // to give a DSCP of 0 to 63.
  std::optional<uint32_t> ParmsDscpMask;
  // Must share no bit with ParmsDscpMask. When it is nonzero, the DSCP is restored only if the
  // mark has one of these bits set.
  std::optional<uint32_t> ParmsDscpStateMask;
  std::optional<uint32_t> ParmsCpMarkMask;
  std::optional<uint64_t> StatsDscpSet;
  std::optional<uint64_t> StatsDscpError;
  std::optional<uint64_t> StatsCpMarkSet;
  TC_MEMBERS(Tm, Act, Zone, ParmsDscpMask, ParmsDscpStateMask, ParmsCpMarkMask, StatsDscpSet, StatsDscpError,
             StatsCpMarkSet)
  friend bool operator==(const CtInfo&, const CtInfo&) = default;
};

errors::Result<Bytes> marshalCtInfo(const Box<CtInfo>& rec);
errors::Error unmarshalCtInfo(Block data, CtInfo& rec);

}  // namespace tc
