#include "tc/f_rsvp.h"

namespace tc {

errors::Result<Bytes> marshalRsvp(const std::optional<Rsvp>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Rsvp");
}

errors::Error unmarshalRsvp(ByteView, Rsvp&) { return errors::ErrNotImplemented; }

}  // namespace tc
