#pragma once
// The "rsvp" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Rsvp {
  friend bool operator==(const Rsvp&, const Rsvp&) = default;
};

errors::Result<Bytes> marshalRsvp(const std::optional<Rsvp>& rec);
errors::Error unmarshalRsvp(ByteView data, Rsvp& rec);

}  // namespace tc
