#pragma once
// The "fw" classifier: packets whose firewall mark, under a mask, equals the
// filter's handle go to a class.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_action.h"
#include "tc/m_police.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Fw {
  std::optional<uint32_t> ClassID;
  Box<::tc::Police> Police;
  std::optional<std::string> InDev;
  std::optional<uint32_t> Mask;
  std::optional<std::vector<Action>> Actions;
  TC_MEMBERS(ClassID, Police, InDev, Mask, Actions)
  friend bool operator==(const Fw&, const Fw&) = default;
};

errors::Result<Bytes> marshalFw(const Box<Fw>& rec);
errors::Error unmarshalFw(Block data, Fw& rec);

}  // namespace tc
