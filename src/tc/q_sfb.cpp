#include "tc/q_sfb.h"

namespace tc {

errors::Result<Bytes> marshalSfb(const std::optional<Sfb>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Sfb");
}

errors::Error unmarshalSfb(ByteView, Sfb&) { return errors::ErrNotImplemented; }

}  // namespace tc
