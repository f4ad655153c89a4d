#pragma once
// The "ipset" extended match: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct IPSetMatch {
  friend bool operator==(const IPSetMatch&, const IPSetMatch&) = default;
};

errors::Result<Bytes> marshalIPSetMatch(const std::optional<IPSetMatch>& rec);
errors::Error unmarshalIPSetMatch(ByteView data, IPSetMatch& rec);

}  // namespace tc
