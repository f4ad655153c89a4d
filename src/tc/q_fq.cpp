#include "tc/q_fq.h"

namespace tc {

errors::Result<Bytes> marshalFq(const std::optional<Fq>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Fq");
}

errors::Error unmarshalFq(ByteView, Fq&) { return errors::ErrNotImplemented; }

}  // namespace tc
