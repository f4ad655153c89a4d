#pragma once
// The "tunnel_key" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct TunnelKey {
  friend bool operator==(const TunnelKey&, const TunnelKey&) = default;
};

errors::Result<Bytes> marshalTunnelKey(const std::optional<TunnelKey>& rec);
errors::Error unmarshalTunnelKey(ByteView data, TunnelKey& rec);

}  // namespace tc
