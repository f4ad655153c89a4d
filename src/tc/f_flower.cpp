#include "tc/f_flower.h"

namespace tc {

errors::Result<Bytes> marshalFlower(const std::optional<Flower>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Flower");
}

errors::Error unmarshalFlower(ByteView, Flower&) { return errors::ErrNotImplemented; }

}  // namespace tc
