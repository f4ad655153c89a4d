#pragma once
// The "tcindex" classifier options: records and codec.
// Not filled in yet: the codec answers "functionality not yet implemented".

#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct TcIndex {
  friend bool operator==(const TcIndex&, const TcIndex&) = default;
};

errors::Result<Bytes> marshalTcIndex(const std::optional<TcIndex>& rec);
errors::Error unmarshalTcIndex(ByteView data, TcIndex& rec);

}  // namespace tc
