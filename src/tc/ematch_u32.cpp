#include "tc/ematch_u32.h"

namespace tc {

errors::Result<Bytes> marshalU32Match(const std::optional<U32Match>&) {
  return errors::Wrap(errors::ErrNotImplemented, "U32Match");
}

errors::Error unmarshalU32Match(ByteView, U32Match&) { return errors::ErrNotImplemented; }

}  // namespace tc
