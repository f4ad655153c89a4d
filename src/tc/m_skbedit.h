/*
 * Declares the option record and its two conversions; each member is optional, so an absent
 * attribute stays distinct from one set to zero.
 */
#pragma once
// The "skbedit" action: set priority, queue, mark or packet type.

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

using SkbEditParms = ActParms;

struct SkbEdit {
  std::optional<Tcft> Tm;
  std::optional<SkbEditParms> Parms;
  std::optional<uint32_t> Priority;
  std::optional<uint16_t> QueueMapping;
  std::optional<uint32_t> Mark;
  std::optional<uint16_t> Ptype;
  // Selects the bits of Mark that apply: a packet mark of 0x12 with Mark 0x05 and Mask 0x0f
  // becomes 0x15.
  std::optional<uint32_t> Mask;
  std::optional<uint64_t> Flags;
  // Upper end of a queue range that starts at QueueMapping.
  std::optional<uint16_t> QueueMappingMax;
  TC_MEMBERS(Tm, Parms, Priority, QueueMapping, Mark, Ptype, Mask, Flags, QueueMappingMax)
  friend bool operator==(const SkbEdit&, const SkbEdit&) = default;
};

errors::Result<Bytes> marshalSkbEdit(const Box<SkbEdit>& rec);
errors::Error unmarshalSkbEdit(Block data, SkbEdit& rec);

}  // namespace tc
