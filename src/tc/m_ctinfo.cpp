#include "tc/m_ctinfo.h"

namespace tc {

errors::Result<Bytes> marshalCtInfo(const std::optional<CtInfo>&) {
  return errors::Wrap(errors::ErrNotImplemented, "CtInfo");
}

errors::Error unmarshalCtInfo(ByteView, CtInfo&) { return errors::ErrNotImplemented; }

}  // namespace tc
