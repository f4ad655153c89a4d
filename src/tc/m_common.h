#pragma once
// Records shared by the action kinds.

#include <cstdint>

#include "tc/wire.h"

namespace tc {

// The kernel's timestamps of an action; filled when decoding, never sent.
struct Tcft {
  uint64_t Install = 0;
  uint64_t LastUse = 0;
  uint64_t Expires = 0;
  uint64_t FirstUse = 0;
  TC_FIELDS(Install, LastUse, Expires, FirstUse)
  friend bool operator==(const Tcft&, const Tcft&) = default;
};

}  // namespace tc
