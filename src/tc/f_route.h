#pragma once
// The "route" classifier (cls_route4 in the kernel's sources): by the
// route's realm or input interface.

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

struct Route4 {
  std::optional<uint32_t> ClassID;
  std::optional<uint32_t> To;
  std::optional<uint32_t> From;
  std::optional<uint32_t> IIf;
  Box<::tc::Police> Police;
  std::optional<std::vector<Action>> Actions;
  TC_MEMBERS(ClassID, To, From, IIf, Police, Actions)
  friend bool operator==(const Route4&, const Route4&) = default;
};

errors::Result<Bytes> marshalRoute4(const Box<Route4>& rec);
errors::Error unmarshalRoute4(Block data, Route4& rec);

}  // namespace tc
