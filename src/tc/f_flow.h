/*
 * Holds the flow classifier's settings, match tree and actions, and declares their codec. Each
 * member is optional, so a setting left out differs from one set to zero.
 */
#pragma once
// The "flow" classifier: a class from a hash or map of flow keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/ematch.h"
#include "tc/m_action.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Flow {
  std::optional<uint32_t> Keys;
  std::optional<uint32_t> Mode;
  std::optional<uint32_t> BaseClass;
  std::optional<uint32_t> RShift;
  std::optional<uint32_t> Addend;
  std::optional<uint32_t> Mask;
  std::optional<uint32_t> XOR;
  std::optional<uint32_t> Divisor;
  std::optional<uint32_t> PerTurb;
  // The type is qualified because the member has the same name, which would otherwise change its
  // meaning within the struct.
  std::optional<::tc::Ematch> Ematch;
  std::optional<std::vector<Action>> Actions;
  TC_MEMBERS(Keys, Mode, BaseClass, RShift, Addend, Mask, XOR, Divisor, PerTurb, Ematch, Actions)
  friend bool operator==(const Flow&, const Flow&) = default;
};

errors::Result<Bytes> marshalFlow(const Box<Flow>& rec);
errors::Error unmarshalFlow(Block data, Flow& rec);

}  // namespace tc
