#include "tc/m_sample.h"

namespace tc {

errors::Result<Bytes> marshalSample(const std::optional<Sample>&) {
  return errors::Wrap(errors::ErrNotImplemented, "Sample");
}

errors::Error unmarshalSample(ByteView, Sample&) { return errors::ErrNotImplemented; }

}  // namespace tc
