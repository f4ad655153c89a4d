#pragma once
// The "sample" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct Sample {
  friend bool operator==(const Sample&, const Sample&) = default;
};

errors::Result<Bytes> marshalSample(const std::optional<Sample>& rec);
errors::Error unmarshalSample(ByteView data, Sample& rec);

}  // namespace tc
