#include "tc/m_ipt.h"

namespace tc {

errors::Result<Bytes> marshalIpt(const std::optional<Ipt>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Ipt");
}

errors::Error unmarshalIpt(ByteView, Ipt&) { return errors::ErrNotImplemented; }

}  // namespace tc
