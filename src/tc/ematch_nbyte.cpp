#include "tc/ematch_nbyte.h"

namespace tc {

errors::Result<Bytes> marshalNByteMatch(const std::optional<NByteMatch>&) {
  return errors::Wrap(errors::ErrNotImplemented, "NByteMatch");
}

errors::Error unmarshalNByteMatch(ByteView, NByteMatch&) { return errors::ErrNotImplemented; }

}  // namespace tc
