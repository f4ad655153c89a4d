#include "tc/ematch_container.h"

namespace tc {

errors::Result<Bytes> marshalContainerMatch(const std::optional<ContainerMatch>& rec) {
  if (!rec) return errors::ErrMissingArgument;
  // a container that jumps to the tree's start loops forever
  if (rec->Pos == 0) return errors::ErrInvalidArgument;
  return marshalStruct(*rec);
}

errors::Error unmarshalContainerMatch(Block data, ContainerMatch& rec) {
  return unmarshalStruct(data, rec);
}

}  // namespace tc
