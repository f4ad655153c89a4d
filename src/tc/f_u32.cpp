#include "tc/f_u32.h"

namespace tc {

errors::Result<Bytes> marshalU32(const std::optional<U32>&) {
  return errors::Wrap(errors::ErrNotImplemented, "U32");
}

errors::Error unmarshalU32(ByteView, U32&) { return errors::ErrNotImplemented; }

}  // namespace tc
