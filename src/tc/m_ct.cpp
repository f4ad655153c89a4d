#include "tc/m_ct.h"

namespace tc {

errors::Result<Bytes> marshalCt(const std::optional<Ct>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Ct");
}

errors::Error unmarshalCt(ByteView, Ct&) { return errors::ErrNotImplemented; }

}  // namespace tc
