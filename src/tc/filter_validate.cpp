#include "tc/tc.h"

namespace tc {

errors::Result<std::vector<tcOption>> validateFilterObject(uint16_t, const Object*) {
  return errors::ErrNotImplemented;
}

}  // namespace tc
