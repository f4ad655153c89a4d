#include "tc/q_plug.h"

namespace tc {

errors::Result<Bytes> marshalPlug(const std::optional<Plug>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Plug");
}

}  // namespace tc
