/*
 * Holds the hhf options, each optional so that an unset one differs from zero, with their codec.
 */
#pragma once
// "hhf": heavy-hitter filter, which moves elephant flows to a low-weight queue.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Hhf {
  std::optional<uint32_t> BacklogLimit;
  std::optional<uint32_t> Quantum;
  std::optional<uint32_t> HHFlowsLimit;
  std::optional<uint32_t> ResetTimeout;
  std::optional<uint32_t> AdmitBytes;
  std::optional<uint32_t> EVICTTimeout;
  // Multiplies Quantum for ordinary flows: with 1514 and 2, they may send 3028 bytes per round.
  std::optional<uint32_t> NonHHWeight;
  TC_MEMBERS(BacklogLimit, Quantum, HHFlowsLimit, ResetTimeout, AdmitBytes, EVICTTimeout, NonHHWeight)
  friend bool operator==(const Hhf&, const Hhf&) = default;
};

errors::Result<Bytes> marshalHhf(const Box<Hhf>& rec);
errors::Error unmarshalHhf(Block data, Hhf& rec);

}  // namespace tc
