#include "tc/q_pie.h"

namespace tc {

errors::Result<Bytes> marshalPie(const std::optional<Pie>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Pie");
}

errors::Error unmarshalPie(ByteView, Pie&) { return errors::ErrNotImplemented; }

}  // namespace tc
