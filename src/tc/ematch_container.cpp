#include "tc/ematch_container.h"

namespace tc {

errors::Result<Bytes> marshalContainerMatch(const std::optional<ContainerMatch>&) {
  return errors::Wrap(errors::ErrNotImplemented, "ContainerMatch");
}

errors::Error unmarshalContainerMatch(ByteView, ContainerMatch&) { return errors::ErrNotImplemented; }

}  // namespace tc
