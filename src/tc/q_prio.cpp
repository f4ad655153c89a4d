#include "tc/q_prio.h"

namespace tc {

errors::Result<Bytes> marshalPrio(const std::optional<Prio>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Prio");
}

errors::Error unmarshalPrio(ByteView, Prio&) { return errors::ErrNotImplemented; }

}  // namespace tc
