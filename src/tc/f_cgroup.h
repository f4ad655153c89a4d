#pragma once
// The "cgroup" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Cgroup {
  friend bool operator==(const Cgroup&, const Cgroup&) = default;
};

errors::Result<Bytes> marshalCgroup(const std::optional<Cgroup>& rec);
errors::Error unmarshalCgroup(ByteView data, Cgroup& rec);

}  // namespace tc
