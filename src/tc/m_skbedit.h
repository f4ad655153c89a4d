#pragma once
// The "skbedit" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct SkbEdit {
  friend bool operator==(const SkbEdit&, const SkbEdit&) = default;
};

errors::Result<Bytes> marshalSkbEdit(const std::optional<SkbEdit>& rec);
errors::Error unmarshalSkbEdit(ByteView data, SkbEdit& rec);

}  // namespace tc
