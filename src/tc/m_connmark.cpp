#include "tc/m_connmark.h"

namespace tc {

errors::Result<Bytes> marshalConnmark(const std::optional<Connmark>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Connmark");
}

errors::Error unmarshalConnmark(ByteView, Connmark&) { return errors::ErrNotImplemented; }

}  // namespace tc
