#include "tc/m_skbmod.h"

namespace tc {

errors::Result<Bytes> marshalSkbMod(const std::optional<SkbMod>&) {
  return errors::Wrap(errors::ErrNotImplemented, "SkbMod");
}

errors::Error unmarshalSkbMod(ByteView, SkbMod&) { return errors::ErrNotImplemented; }

}  // namespace tc
