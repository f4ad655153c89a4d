#include "tc/m_bpf.h"

namespace tc {

errors::Result<Bytes> marshalActBpf(const std::optional<ActBpf>&) {
  return errors::Wrap(errors::ErrNotImplemented, "ActBpf");
}

errors::Error unmarshalActBpf(ByteView, ActBpf&) { return errors::ErrNotImplemented; }

}  // namespace tc
