#include "tc/q_htb.h"

namespace tc {

errors::Result<Bytes> marshalHtb(const std::optional<Htb>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Htb");
}

errors::Error unmarshalHtb(ByteView, Htb&) { return errors::ErrNotImplemented; }

}  // namespace tc
