#include "tc/q_cake.h"

namespace tc {

errors::Result<Bytes> marshalCake(const std::optional<Cake>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Cake");
}

errors::Error unmarshalCake(ByteView, Cake&) { return errors::ErrNotImplemented; }

}  // namespace tc
