#pragma once
// "hfsc": hierarchical fair service curve. The queueing discipline's own
// options (HfscQOpt, the default class) differ from its classes' (Hfsc, the
// service curves); the message type tells them apart.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct ServiceCurve {
  uint32_t M1 = 0;  // slope of the first segment, bytes per second
  uint32_t D = 0;   // length of the first segment, microseconds
  uint32_t M2 = 0;  // slope of the second segment, bytes per second
  TC_FIELDS(M1, D, M2)
  friend bool operator==(const ServiceCurve&, const ServiceCurve&) = default;
};

static_assert(wireSize<ServiceCurve>() == 12);

// Class options: real-time, link-sharing and upper-limit curves.
struct Hfsc {
  std::optional<ServiceCurve> Rsc;
  std::optional<ServiceCurve> Fsc;
  std::optional<ServiceCurve> Usc;
  TC_MEMBERS(Rsc, Fsc, Usc)
  friend bool operator==(const Hfsc&, const Hfsc&) = default;
};

errors::Error unmarshalHfsc(Block data, Hfsc& rec);

struct HfscQOpt {
  uint16_t DefCls = 0;
  TC_FIELDS(DefCls)
  friend bool operator==(const HfscQOpt&, const HfscQOpt&) = default;
};

errors::Result<Bytes> marshalHfscQOpt(const Box<HfscQOpt>& rec);

}  // namespace tc
