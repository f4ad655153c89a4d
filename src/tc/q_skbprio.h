#pragma once
// "skbprio": drops the lowest-priority packet when full. One fixed record.

#include <cstdint>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/wire.h"

namespace tc {

struct Skbprio {
  uint32_t Limit = 0;  // packets
  TC_FIELDS(Limit)
  friend bool operator==(const Skbprio&, const Skbprio&) = default;
};

errors::Result<Bytes> marshalSkbprio(const Box<Skbprio>& rec);
errors::Error unmarshalSkbprio(Block data, Skbprio& rec);

}  // namespace tc
