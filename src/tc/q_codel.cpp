#include "tc/q_codel.h"

namespace tc {

errors::Result<Bytes> marshalCodel(const std::optional<Codel>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Codel");
}

errors::Error unmarshalCodel(ByteView, Codel&) { return errors::ErrNotImplemented; }

}  // namespace tc
