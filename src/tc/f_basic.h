#pragma once
// The "basic" classifier: an extended-match tree, a class, policing and
// actions.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/ematch.h"
#include "tc/m_action.h"
#include "tc/m_police.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Basic {
  std::optional<uint32_t> ClassID;
  Box<::tc::Police> Police;
  std::optional<::tc::Ematch> Ematch;
  std::optional<std::vector<Action>> Actions;
  // Read only. Kernels report two counters, packets seen and packets
  // matched; the first is kept.
  std::optional<uint64_t> Pcnt;
  TC_MEMBERS(ClassID, Police, Ematch, Actions, Pcnt)
  friend bool operator==(const Basic&, const Basic&) = default;
};

errors::Result<Bytes> marshalBasic(const Box<Basic>& rec);
errors::Error unmarshalBasic(Block data, Basic& rec);

}  // namespace tc
