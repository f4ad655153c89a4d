#include "tc/q_hhf.h"

namespace tc {

errors::Result<Bytes> marshalHhf(const std::optional<Hhf>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Hhf");
}

errors::Error unmarshalHhf(ByteView, Hhf&) { return errors::ErrNotImplemented; }

}  // namespace tc
