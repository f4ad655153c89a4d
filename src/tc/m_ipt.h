#pragma once
// The "ipt" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Ipt {
  friend bool operator==(const Ipt&, const Ipt&) = default;
};

errors::Result<Bytes> marshalIpt(const std::optional<Ipt>& rec);
errors::Error unmarshalIpt(ByteView data, Ipt& rec);

}  // namespace tc
