#pragma once
// The "vlan" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct VLan {
  friend bool operator==(const VLan&, const VLan&) = default;
};

errors::Result<Bytes> marshalVlan(const std::optional<VLan>& rec);
errors::Error unmarshalVLan(ByteView data, VLan& rec);

}  // namespace tc
