#include "tc/f_route4.h"

namespace tc {

errors::Result<Bytes> marshalRoute4(const std::optional<Route4>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Route4");
}

errors::Error unmarshalRoute4(ByteView, Route4&) { return errors::ErrNotImplemented; }

}  // namespace tc
