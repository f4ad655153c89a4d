#include "tc/f_basic.h"

namespace tc {

errors::Result<Bytes> marshalBasic(const std::optional<Basic>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Basic");
}

errors::Error unmarshalBasic(ByteView, Basic&) { return errors::ErrNotImplemented; }

}  // namespace tc
