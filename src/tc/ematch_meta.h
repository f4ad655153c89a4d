#pragma once
// The "meta" extended match: compares packet or socket metadata (a mark, a
// priority, an interface...) with a value or with other metadata.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// One operand: the kind of metadata (type in the high 4 bits, id in the
// low 12), a right shift, and for the left one the comparison.
struct MetaVal {
  uint16_t Kind = 0;
  uint8_t Shift = 0;
  uint8_t Op = 0;  // 0 equal, 1 less than, 2 greater than
  TC_FIELDS(Kind, Shift, Op)
  friend bool operator==(const MetaVal&, const MetaVal&) = default;
};

struct MetaHdr {
  MetaVal Left;
  MetaVal Right;
  TC_FIELDS(Left, Right)
  friend bool operator==(const MetaHdr&, const MetaHdr&) = default;
};
static_assert(wireSize<MetaHdr>() == 8);

struct MetaMatch {
  std::optional<MetaHdr> Hdr;
  std::optional<Bytes> LValue;  // a number (4 or 8 bytes) or the variable's bytes
  std::optional<Bytes> RValue;
  TC_MEMBERS(Hdr, LValue, RValue)
  friend bool operator==(const MetaMatch&, const MetaMatch&) = default;
};

errors::Result<Bytes> marshalMetaMatch(const std::optional<MetaMatch>& rec);
errors::Error unmarshalMetaMatch(Block data, MetaMatch& rec);

}  // namespace tc
