#include "tc/f_tcindex.h"

namespace tc {

errors::Result<Bytes> marshalTcIndex(const std::optional<TcIndex>&) {
  return errors::Wrap(errors::ErrNotImplemented, "TcIndex");
}

errors::Error unmarshalTcIndex(ByteView, TcIndex&) { return errors::ErrNotImplemented; }

}  // namespace tc
