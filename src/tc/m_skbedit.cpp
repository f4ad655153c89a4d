#include "tc/m_skbedit.h"

namespace tc {

errors::Result<Bytes> marshalSkbEdit(const std::optional<SkbEdit>&) {
  return errors::Wrap(errors::ErrNotImplemented, "SkbEdit");
}

errors::Error unmarshalSkbEdit(ByteView, SkbEdit&) { return errors::ErrNotImplemented; }

}  // namespace tc
