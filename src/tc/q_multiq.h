#pragma once
// "multiq": one band per transmit queue of a multi-queue device. One fixed
// record; the kernel fills both fields from the device.

#include <cstdint>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/wire.h"

namespace tc {

struct Multiq {
  uint16_t Bands = 0;
  uint16_t MaxBands = 0;
  TC_FIELDS(Bands, MaxBands)
  friend bool operator==(const Multiq&, const Multiq&) = default;
};

errors::Result<Bytes> marshalMultiq(const Box<Multiq>& rec);
errors::Error unmarshalMultiq(Block data, Multiq& rec);

}  // namespace tc
