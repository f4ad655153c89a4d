/*
 * Holds the pie options as optional 32-bit values and declares the pair of functions that turn
 * them into attribute bytes and back.
 */
#pragma once
// "pie": proportional integral controller enhanced active queue management.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// An unset member differs from an explicit 0: ECN holding 0 is a value, an empty ECN is none.
struct Pie {
  std::optional<uint32_t> Target;
  std::optional<uint32_t> Limit;
  std::optional<uint32_t> TUpdate;
  std::optional<uint32_t> Alpha;
  std::optional<uint32_t> Beta;
  std::optional<uint32_t> ECN;
  std::optional<uint32_t> Bytemode;
  std::optional<uint32_t> DqRateEstimator;
  TC_MEMBERS(Target, Limit, TUpdate, Alpha, Beta, ECN, Bytemode, DqRateEstimator)
  friend bool operator==(const Pie&, const Pie&) = default;
};

errors::Result<Bytes> marshalPie(const Box<Pie>& rec);
errors::Error unmarshalPie(Block data, Pie& rec);

}  // namespace tc
