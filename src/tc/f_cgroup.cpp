#include "tc/f_cgroup.h"

namespace tc {

errors::Result<Bytes> marshalCgroup(const std::optional<Cgroup>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Cgroup");
}

errors::Error unmarshalCgroup(ByteView, Cgroup&) { return errors::ErrNotImplemented; }

}  // namespace tc
