#include "tc/q_red.h"

namespace tc {

errors::Result<Bytes> marshalRed(const std::optional<Red>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Red");
}

errors::Error unmarshalRed(ByteView, Red&) { return errors::ErrNotImplemented; }

}  // namespace tc
