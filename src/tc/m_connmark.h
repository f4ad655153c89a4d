#pragma once
// The "connmark" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Connmark {
  friend bool operator==(const Connmark&, const Connmark&) = default;
};

errors::Result<Bytes> marshalConnmark(const std::optional<Connmark>& rec);
errors::Error unmarshalConnmark(ByteView data, Connmark& rec);

}  // namespace tc
