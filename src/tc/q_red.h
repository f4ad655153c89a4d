#pragma once
// "red": random early detection.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// The parameters of "red" and "choke".
struct RedQOpt {
  uint32_t Limit = 0;   // bytes
  uint32_t QthMin = 0;  // bytes
  uint32_t QthMax = 0;  // bytes
  uint8_t Wlog = 0;
  uint8_t Plog = 0;
  uint8_t ScellLog = 0;
  uint8_t Flags = 0;
  TC_FIELDS(Limit, QthMin, QthMax, Wlog, Plog, ScellLog, Flags)
  friend bool operator==(const RedQOpt&, const RedQOpt&) = default;
};

// Three 4-byte and four 1-byte fields. Swapping two fields of equal size would still pass this
// check.
static_assert(wireSize<RedQOpt>() == 16);

// The kernel's bit field: the values of the bits the selector names.
struct NlaBitfield32 {
  uint32_t Value = 0;
  uint32_t Selector = 0;
  TC_FIELDS(Value, Selector)
  friend bool operator==(const NlaBitfield32&, const NlaBitfield32&) = default;
};

struct Red {
  std::optional<RedQOpt> Parms;
  std::optional<uint32_t> MaxP;
  std::optional<NlaBitfield32> Flags;
  std::optional<uint32_t> EarlyDropBlock;  // shared block run on an early drop
  std::optional<uint32_t> MarkBlock;       // shared block run on an ECN mark
  std::optional<Bytes> Stab;               // 256 bytes; sent, never reported
  TC_MEMBERS(Parms, MaxP, Flags, EarlyDropBlock, MarkBlock, Stab)
  friend bool operator==(const Red&, const Red&) = default;
};

errors::Result<Bytes> marshalRed(const Box<Red>& rec);
errors::Error unmarshalRed(Block data, Red& rec);

}  // namespace tc
