#include "tc/f_matchall.h"

namespace tc {

errors::Result<Bytes> marshalMatchall(const std::optional<Matchall>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Matchall");
}

errors::Error unmarshalMatchall(ByteView, Matchall&) { return errors::ErrNotImplemented; }

}  // namespace tc
