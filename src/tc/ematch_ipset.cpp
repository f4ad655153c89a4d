#include "tc/ematch_ipset.h"

namespace tc {

errors::Result<Bytes> marshalIPSetMatch(const std::optional<IPSetMatch>&) {
  return errors::Wrap(errors::ErrNotImplemented, "IPSetMatch");
}

errors::Error unmarshalIPSetMatch(ByteView, IPSetMatch&) { return errors::ErrNotImplemented; }

}  // namespace tc
