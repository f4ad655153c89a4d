/*
 * Both directions return ErrNotImplemented without looking at their arguments; encoding adds the
 * record's name.
 */
#include "tc/q_fqCodel.h"

namespace tc {

errors::Result<Bytes> marshalFqCodel(const std::optional<FqCodel>&) {
  return errors::Wrap(errors::ErrNotImplemented, "FqCodel");
}

errors::Error unmarshalFqCodel(ByteView, FqCodel&) { return errors::ErrNotImplemented; }

}  // namespace tc
