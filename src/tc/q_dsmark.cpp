#include "tc/q_dsmark.h"

namespace tc {

errors::Result<Bytes> marshalDsmark(const std::optional<Dsmark>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Dsmark");
}

errors::Error unmarshalDsmark(ByteView, Dsmark&) { return errors::ErrNotImplemented; }

}  // namespace tc
