#include "tc/m_gate.h"

namespace tc {

errors::Result<Bytes> marshalGate(const std::optional<Gate>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Gate");
}

errors::Error unmarshalGate(ByteView, Gate&) { return errors::ErrNotImplemented; }

}  // namespace tc
