#include "tc/ematch_cmp.h"

namespace tc {

errors::Result<Bytes> marshalCmpMatch(const std::optional<CmpMatch>&) {
  return errors::Wrap(errors::ErrNotImplemented, "CmpMatch");
}

errors::Error unmarshalCmpMatch(ByteView, CmpMatch&) { return errors::ErrNotImplemented; }

}  // namespace tc
