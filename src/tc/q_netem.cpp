#include "tc/q_netem.h"

namespace tc {

errors::Result<Bytes> marshalNetem(const std::optional<Netem>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Netem");
}

errors::Error unmarshalNetem(ByteView, Netem&) { return errors::ErrNotImplemented; }

}  // namespace tc
