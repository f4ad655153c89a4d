#include "tc/m_nat.h"

namespace tc {

errors::Result<Bytes> marshalNat(const std::optional<Nat>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Nat");
}

errors::Error unmarshalNat(ByteView, Nat&) { return errors::ErrNotImplemented; }

}  // namespace tc
