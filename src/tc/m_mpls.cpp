#include "tc/m_mpls.h"

namespace tc {

errors::Result<Bytes> marshalMPLS(const std::optional<MPLS>&) {
  return errors::Wrap(errors::ErrNotImplemented, "MPLS");
}

errors::Error unmarshalMPLS(ByteView, MPLS&) { return errors::ErrNotImplemented; }

}  // namespace tc
