#include "tc/q_hfsc.h"

namespace tc {

errors::Error unmarshalHfsc(ByteView, Hfsc&) { return errors::ErrNotImplemented; }

errors::Result<Bytes> marshalHfscQOpt(const std::optional<HfscQOpt>&) {
  return errors::Wrap(errors::ErrNotImplemented, "HfscQOpt");
}

}  // namespace tc
