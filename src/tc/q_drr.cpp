#include "tc/q_drr.h"

namespace tc {

errors::Result<Bytes> marshalDrr(const std::optional<Drr>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Drr");
}

errors::Error unmarshalDrr(ByteView, Drr&) { return errors::ErrNotImplemented; }

}  // namespace tc
