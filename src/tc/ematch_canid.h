#pragma once
// The "canid" extended match: CAN frame identifiers, a list of (id, mask)
// rules of which any may match.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct CanFilter {
  uint32_t CanID = 0;  // bit 31: extended frame format, bit 30: remote frame
  uint32_t CanMask = 0;
  TC_FIELDS(CanID, CanMask)
  friend bool operator==(const CanFilter&, const CanFilter&) = default;
};
static_assert(wireSize<CanFilter>() == 8);

struct CanIDMatch {
  std::vector<CanFilter> Rules;
  TC_MEMBERS(Rules)
  friend bool operator==(const CanIDMatch&, const CanIDMatch&) = default;
};

errors::Result<Bytes> marshalCanIDMatch(const std::optional<CanIDMatch>& rec);
errors::Error unmarshalCanIDMatch(Block data, CanIDMatch& rec);

}  // namespace tc
