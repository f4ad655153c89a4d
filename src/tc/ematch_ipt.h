#pragma once
// The "ipt" extended match: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct IptMatch {
  friend bool operator==(const IptMatch&, const IptMatch&) = default;
};

errors::Result<Bytes> marshalIptMatch(const std::optional<IptMatch>& rec);
errors::Error unmarshalIptMatch(ByteView data, IptMatch& rec);

}  // namespace tc
