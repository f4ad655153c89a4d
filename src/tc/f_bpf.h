#pragma once
// The "bpf" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Bpf {
  friend bool operator==(const Bpf&, const Bpf&) = default;
};

errors::Result<Bytes> marshalBpf(const std::optional<Bpf>& rec);
errors::Error unmarshalBpf(ByteView data, Bpf& rec);

}  // namespace tc
