/*
 * Describes a gact verdict as optional parts: the common action parameters, the random choice and
 * the times.
 */
#pragma once
// The "gact" action: a verdict, optionally a random one.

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

using GactParms = ActParms;

// The kernel takes PAction for about one packet in PVal and the action in Parms for the rest: with
// PVal 10, one packet in ten gets PAction. PType selects a random pick or one by packet count.
struct GactProb {
  uint16_t PType = 0;
  uint16_t PVal = 0;
  uint32_t PAction = 0;
  TC_FIELDS(PType, PVal, PAction)
  friend bool operator==(const GactProb&, const GactProb&) = default;
};

struct Gact {
  std::optional<Tcft> Tm;
  std::optional<GactParms> Parms;
  std::optional<GactProb> Prob;
  TC_MEMBERS(Tm, Parms, Prob)
  friend bool operator==(const Gact&, const Gact&) = default;
};

errors::Result<Bytes> marshalGact(const Box<Gact>& rec);
errors::Error unmarshalGact(Block data, Gact& rec);

}  // namespace tc
