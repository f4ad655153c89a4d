#include "tc/q_sfq.h"

namespace tc {

errors::Result<Bytes> marshalSfq(const std::optional<Sfq>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Sfq");
}

errors::Error unmarshalSfq(ByteView, Sfq&) { return errors::ErrNotImplemented; }

}  // namespace tc
