/*
 * Declares the credit-based shaper's parameters, their optional wrapper and the conversions;
 * marshalCbs fails with ErrMissingArgument if Parms is unset.
 */
#pragma once
// "cbs": credit-based shaper (IEEE 802.1Q).

#include <array>
#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct CbsOpt {
  uint8_t Offload = 0;
  // Three bytes that bring HiCredit to offset 4; with the four words the total is 20.
  std::array<uint8_t, 3> Pad{};
  int32_t HiCredit = 0;
  int32_t LoCredit = 0;
  int32_t IdleSlope = 0;
  // Signed because it is normally negative: IdleSlope minus the port rate, so 20000 on a 100000
  // port gives -80000.
  int32_t SendSlope = 0;
  TC_FIELDS(Offload, Pad, HiCredit, LoCredit, IdleSlope, SendSlope)
  friend bool operator==(const CbsOpt&, const CbsOpt&) = default;
};

static_assert(wireSize<CbsOpt>() == 20);

struct Cbs {
  std::optional<CbsOpt> Parms;  // required when sent
  TC_MEMBERS(Parms)
  friend bool operator==(const Cbs&, const Cbs&) = default;
};

errors::Result<Bytes> marshalCbs(const Box<Cbs>& rec);
errors::Error unmarshalCbs(Block data, Cbs& rec);

}  // namespace tc
