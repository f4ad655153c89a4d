#include "tc/m_mirred.h"

namespace tc {

errors::Result<Bytes> marshalMirred(const std::optional<Mirred>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Mirred");
}

errors::Error unmarshalMirred(ByteView, Mirred&) { return errors::ErrNotImplemented; }

}  // namespace tc
