#pragma once
// "pfifo", "bfifo" and "pfifo_head_drop": one fixed record, the queue limit
// (packets or bytes; pfifo_head_drop drops from the head when full).

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/wire.h"

namespace tc {

struct FifoOpt {
  uint32_t Limit = 0;
  TC_FIELDS(Limit)
  friend bool operator==(const FifoOpt&, const FifoOpt&) = default;
};

errors::Result<Bytes> marshalFifo(const Box<FifoOpt>& rec);
errors::Error unmarshalFifo(Block data, FifoOpt& rec);

}  // namespace tc
