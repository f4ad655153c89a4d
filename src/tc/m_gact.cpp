#include "tc/m_gact.h"

namespace tc {

errors::Result<Bytes> marshalGact(const std::optional<Gact>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Gact");
}

errors::Error unmarshalGact(ByteView, Gact&) { return errors::ErrNotImplemented; }

}  // namespace tc
