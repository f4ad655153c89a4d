#include "tc/q_cbs.h"

namespace tc {

errors::Result<Bytes> marshalCbs(const std::optional<Cbs>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Cbs");
}

errors::Error unmarshalCbs(ByteView, Cbs&) { return errors::ErrNotImplemented; }

}  // namespace tc
