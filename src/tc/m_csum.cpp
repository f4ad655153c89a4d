#include "tc/m_csum.h"

namespace tc {

errors::Result<Bytes> marshalCsum(const std::optional<Csum>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Csum");
}

errors::Error unmarshalCsum(ByteView, Csum&) { return errors::ErrNotImplemented; }

}  // namespace tc
