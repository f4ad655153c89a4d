#include "tc/ematch.h"

namespace tc {

errors::Result<Bytes> marshalEmatch(const std::optional<Ematch>&) { return errors::Wrap(errors::ErrNotImplemented, "Ematch"); }

errors::Error unmarshalEmatch(ByteView, Ematch&) { return errors::ErrNotImplemented; }

errors::Result<Bytes> marshalEmatchTreeList(const std::vector<EmatchMatch>&) { return errors::ErrNotImplemented; }

errors::Error unmarshalEmatchTreeList(ByteView, std::vector<EmatchMatch>&) { return errors::ErrNotImplemented; }

}  // namespace tc
