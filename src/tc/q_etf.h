#pragma once
// "etf": earliest transmit time first, for packets that carry a launch time.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct EtfQopt {
  int32_t Delta = 0;    // nanoseconds before the launch time
  int32_t ClockID = 0;  // CLOCK_TAI is 11
  uint32_t Flags = 0;   // 1 deadline mode, 2 offload, 4 skip socket check
  TC_FIELDS(Delta, ClockID, Flags)
  friend bool operator==(const EtfQopt&, const EtfQopt&) = default;
};
static_assert(wireSize<EtfQopt>() == 12);

struct Etf {
  std::optional<EtfQopt> Parms;
  TC_MEMBERS(Parms)
  friend bool operator==(const Etf&, const Etf&) = default;
};

errors::Result<Bytes> marshalEtf(const Box<Etf>& rec);
errors::Error unmarshalEtf(Block data, Etf& rec);

}  // namespace tc
