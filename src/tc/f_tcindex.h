#pragma once
// The "tcindex" classifier: by the packet's tc_index.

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

// An empty member is left out when encoding, while one holding zero is still written, so unset and
// zero stay distinct.
struct TcIndex {
  std::optional<uint32_t> Hash;
  std::optional<uint16_t> Mask;
  std::optional<uint32_t> Shift;
  std::optional<uint32_t> FallThrough;
  std::optional<uint32_t> ClassID;
  std::optional<std::vector<Action>> Actions;
  TC_MEMBERS(Hash, Mask, Shift, FallThrough, ClassID, Actions)
  friend bool operator==(const TcIndex&, const TcIndex&) = default;
};

errors::Result<Bytes> marshalTcIndex(const Box<TcIndex>& rec);
errors::Error unmarshalTcIndex(Block data, TcIndex& rec);

}  // namespace tc
