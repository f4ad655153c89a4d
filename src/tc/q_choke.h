#pragma once
// "choke": choose and keep for responsive flows, choose and kill for
// unresponsive ones; red's parameters.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/q_red.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Choke {
  std::optional<RedQOpt> Parms;
  std::optional<uint32_t> MaxP;
  TC_MEMBERS(Parms, MaxP)
  friend bool operator==(const Choke&, const Choke&) = default;
};

errors::Result<Bytes> marshalChoke(const Box<Choke>& rec);
errors::Error unmarshalChoke(Block data, Choke& rec);

}  // namespace tc
