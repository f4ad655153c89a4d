#pragma once
// The "matchall" classifier: every packet, to a class or actions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_action.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Matchall {
  std::optional<uint32_t> ClassID;
  std::optional<std::vector<Action>> Actions;
  std::optional<uint32_t> Flags;
  std::optional<uint64_t> Pcnt;  // read only: packets matched
  TC_MEMBERS(ClassID, Actions, Flags, Pcnt)
  friend bool operator==(const Matchall&, const Matchall&) = default;
};

errors::Result<Bytes> marshalMatchall(const Box<Matchall>& rec);
errors::Error unmarshalMatchall(Block data, Matchall& rec);

}  // namespace tc
