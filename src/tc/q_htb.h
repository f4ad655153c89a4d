#pragma once
// The "htb" queueing discipline and class options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Htb {
  friend bool operator==(const Htb&, const Htb&) = default;
};

errors::Result<Bytes> marshalHtb(const std::optional<Htb>& rec);
errors::Error unmarshalHtb(ByteView data, Htb& rec);

}  // namespace tc
