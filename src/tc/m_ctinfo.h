#pragma once
// The "ctinfo" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct CtInfo {
  friend bool operator==(const CtInfo&, const CtInfo&) = default;
};

errors::Result<Bytes> marshalCtInfo(const std::optional<CtInfo>& rec);
errors::Error unmarshalCtInfo(ByteView data, CtInfo& rec);

}  // namespace tc
