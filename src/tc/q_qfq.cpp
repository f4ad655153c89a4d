#include "tc/q_qfq.h"

namespace tc {

errors::Error unmarshalQfq(ByteView, Qfq&) { return errors::ErrNotImplemented; }

}  // namespace tc
