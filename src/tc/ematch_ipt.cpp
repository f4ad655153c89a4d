#include "tc/ematch_ipt.h"

namespace tc {

errors::Result<Bytes> marshalIptMatch(const std::optional<IptMatch>&) {
  return errors::Wrap(errors::ErrNotImplemented, "IptMatch");
}

errors::Error unmarshalIptMatch(ByteView, IptMatch&) { return errors::ErrNotImplemented; }

}  // namespace tc
