#include "tc/m_tunnel_key.h"

namespace tc {

errors::Result<Bytes> marshalTunnelKey(const std::optional<TunnelKey>&) {
  return errors::Wrap(errors::ErrNotImplemented, "TunnelKey");
}

errors::Error unmarshalTunnelKey(ByteView, TunnelKey&) { return errors::ErrNotImplemented; }

}  // namespace tc
