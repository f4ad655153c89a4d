/*
 * Describes an xtables match as optional parts, one per netlink attribute, and declares its codec.
 */
#pragma once
// The "ipt" extended match: an xtables match module.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// Being optional, a part that is absent stays distinct from one that is zero or empty, and
// equality tells them apart too.
struct IptMatch {
  std::optional<uint32_t> Hook;
  std::optional<std::string> MatchName;
  std::optional<uint8_t> Revision;
  std::optional<uint8_t> NFProto;
  std::optional<Bytes> MatchData;
  TC_MEMBERS(Hook, MatchName, Revision, NFProto, MatchData)
  friend bool operator==(const IptMatch&, const IptMatch&) = default;
};

errors::Result<Bytes> marshalIptMatch(const std::optional<IptMatch>& rec);
errors::Error unmarshalIptMatch(Block data, IptMatch& rec);

}  // namespace tc
