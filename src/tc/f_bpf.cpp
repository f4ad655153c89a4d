#include "tc/f_bpf.h"

namespace tc {

errors::Result<Bytes> marshalBpf(const std::optional<Bpf>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Bpf");
}

errors::Error unmarshalBpf(ByteView, Bpf&) { return errors::ErrNotImplemented; }

}  // namespace tc
