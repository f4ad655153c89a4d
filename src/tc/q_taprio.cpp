#include "tc/q_taprio.h"

namespace tc {

errors::Result<Bytes> marshalTaPrio(const std::optional<TaPrio>&) {
  return errors::Wrap(errors::ErrNotImplemented, "TaPrio");
}

errors::Error unmarshalTaPrio(ByteView, TaPrio&) { return errors::ErrNotImplemented; }

}  // namespace tc
