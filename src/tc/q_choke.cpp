#include "tc/q_choke.h"

namespace tc {

errors::Result<Bytes> marshalChoke(const std::optional<Choke>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Choke");
}

errors::Error unmarshalChoke(ByteView, Choke&) { return errors::ErrNotImplemented; }

}  // namespace tc
