#pragma once
// The "hfsc" class options (Hfsc) and queueing discipline options (HfscQOpt) options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Hfsc {
  friend bool operator==(const Hfsc&, const Hfsc&) = default;
};

errors::Error unmarshalHfsc(ByteView data, Hfsc& rec);

struct HfscQOpt {
  uint16_t DefCls = 0;
  TC_FIELDS(DefCls)
  friend bool operator==(const HfscQOpt&, const HfscQOpt&) = default;
};

errors::Result<Bytes> marshalHfscQOpt(const std::optional<HfscQOpt>& rec);

}  // namespace tc
