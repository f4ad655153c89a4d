#include "tc/q_cbq.h"

namespace tc {

errors::Result<Bytes> marshalCbq(const std::optional<Cbq>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Cbq");
}

errors::Error unmarshalCbq(ByteView, Cbq&) { return errors::ErrNotImplemented; }

}  // namespace tc
