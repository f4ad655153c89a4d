#pragma once
// The "ipset" extended match: membership of an address in an ipset.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// The direction of one dimension of the set.
enum class IPSetDir : uint8_t { Src = 1, Dst = 2 };

struct IPSetMatch {
  uint16_t IPSetID = 0;
  std::vector<IPSetDir> Dir;  // one per dimension, at most three
  TC_MEMBERS(IPSetID, Dir)
  friend bool operator==(const IPSetMatch&, const IPSetMatch&) = default;
};

errors::Result<Bytes> marshalIPSetMatch(const std::optional<IPSetMatch>& rec);
errors::Error unmarshalIPSetMatch(Block data, IPSetMatch& rec);

}  // namespace tc
