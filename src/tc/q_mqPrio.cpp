#include "tc/q_mqPrio.h"

namespace tc {

errors::Result<Bytes> marshalMqPrio(const std::optional<MqPrio>&) {
  return errors::Wrap(errors::ErrNotImplemented, "MqPrio");
}

errors::Error unmarshalMqPrio(ByteView, MqPrio&) { return errors::ErrNotImplemented; }

}  // namespace tc
