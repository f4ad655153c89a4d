#include "tc/f_flow.h"

namespace tc {

errors::Result<Bytes> marshalFlow(const std::optional<Flow>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Flow");
}

errors::Error unmarshalFlow(ByteView, Flow&) { return errors::ErrNotImplemented; }

}  // namespace tc
