#include "tc/m_ife.h"

namespace tc {

errors::Result<Bytes> marshalIfe(const std::optional<Ife>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Ife");
}

errors::Error unmarshalIfe(ByteView, Ife&) { return errors::ErrNotImplemented; }

}  // namespace tc
