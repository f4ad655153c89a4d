#pragma once
// "plug": holds packets back until told to release them. The kernel reports
// no options for it that the codec reads.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/box.h"
#include "tc/wire.h"

namespace tc {

// TCQ_PLUG_*: 0 buffer, 1 release one, 2 release indefinitely, 3 limit.
enum class PlugAction : int32_t {};

struct Plug {
  PlugAction Action{};
  uint32_t Limit = 0;
  TC_FIELDS(Action, Limit)
  friend bool operator==(const Plug&, const Plug&) = default;
};

static_assert(wireSize<Plug>() == 8);

errors::Result<Bytes> marshalPlug(const Box<Plug>& rec);

}  // namespace tc
