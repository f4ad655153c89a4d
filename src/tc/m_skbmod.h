#pragma once
// The "skbmod" action options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"
#include "tc/m_common.h"

namespace tc {

struct SkbMod {
  friend bool operator==(const SkbMod&, const SkbMod&) = default;
};

errors::Result<Bytes> marshalSkbMod(const std::optional<SkbMod>& rec);
errors::Error unmarshalSkbMod(ByteView data, SkbMod& rec);

}  // namespace tc
