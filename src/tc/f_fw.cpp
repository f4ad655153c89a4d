#include "tc/f_fw.h"

namespace tc {

errors::Result<Bytes> marshalFw(const std::optional<Fw>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Fw");
}

errors::Error unmarshalFw(ByteView, Fw&) { return errors::ErrNotImplemented; }

}  // namespace tc
