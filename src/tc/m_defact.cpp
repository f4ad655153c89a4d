#include "tc/m_defact.h"

namespace tc {

errors::Result<Bytes> marshalDefact(const std::optional<Defact>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Defact");
}

errors::Error unmarshalDefact(ByteView, Defact&) { return errors::ErrNotImplemented; }

}  // namespace tc
