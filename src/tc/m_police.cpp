#include "tc/m_police.h"

namespace tc {

errors::Result<Bytes> marshalPolice(const std::optional<Police>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Police");
}

errors::Error unmarshalPolice(ByteView, Police&) { return errors::ErrNotImplemented; }

}  // namespace tc
