#include "tc/m_vlan.h"

namespace tc {

errors::Result<Bytes> marshalVlan(const std::optional<VLan>&) {
  return errors::Wrap(errors::ErrNotImplemented, "VLan");
}

errors::Error unmarshalVLan(ByteView, VLan&) { return errors::ErrNotImplemented; }

}  // namespace tc
