#include "tc/m_action.h"

namespace tc {

errors::Result<Bytes> marshalActions(uint16_t, const std::vector<Action>&) { return errors::ErrNotImplemented; }

errors::Result<Bytes> marshalAction(uint16_t, const std::optional<Action>&, uint16_t) {
  return errors::ErrNotImplemented;
}

errors::Error unmarshalActions(ByteView, std::vector<Action>&) { return errors::ErrNotImplemented; }

errors::Error unmarshalAction(ByteView, Action&) { return errors::ErrNotImplemented; }

errors::Error extractActOptions(ByteView, Action&, std::string_view) { return errors::ErrNotImplemented; }

}  // namespace tc
