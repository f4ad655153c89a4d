#pragma once
// The "simple" action: a verdict with an opaque text (the kernel's record
// is its "defact").

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

using DefactParms = ActParms;

struct Defact {
  std::optional<Tcft> Tm;
  std::optional<DefactParms> Parms;
  std::optional<std::string> Data;
  TC_MEMBERS(Tm, Parms, Data)
  friend bool operator==(const Defact&, const Defact&) = default;
};

errors::Result<Bytes> marshalDefact(const Box<Defact>& rec);
errors::Error unmarshalDefact(Block data, Defact& rec);

}  // namespace tc
