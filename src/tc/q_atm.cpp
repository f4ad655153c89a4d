#include "tc/q_atm.h"

namespace tc {

errors::Result<Bytes> marshalAtm(const std::optional<Atm>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Atm");
}

errors::Error unmarshalAtm(ByteView, Atm&) { return errors::ErrNotImplemented; }

}  // namespace tc
