#pragma once
// The "bpf" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct ActBpf {
  friend bool operator==(const ActBpf&, const ActBpf&) = default;
};

errors::Result<Bytes> marshalActBpf(const std::optional<ActBpf>& rec);
errors::Error unmarshalActBpf(ByteView data, ActBpf& rec);

}  // namespace tc
