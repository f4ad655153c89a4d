/*
 * Declares the atm option record, the circuit address nested in it and the two conversions.
 */
#pragma once
// "atm": ATM virtual circuits as classes.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// Four single bytes, so the address has neither padding nor a byte order to convert.
struct AtmPvc {
  uint8_t SapFamily = 0;
  uint8_t Itf = 0;
  uint8_t Vpi = 0;
  uint8_t Vci = 0;
  TC_FIELDS(SapFamily, Itf, Vpi, Vci)
  friend bool operator==(const AtmPvc&, const AtmPvc&) = default;
};

struct Atm {
  // Only the number is held: the record neither opens nor closes the socket.
  std::optional<uint32_t> FD;  // socket of the circuit
  std::optional<uint32_t> Excess;
  std::optional<AtmPvc> Addr;
  std::optional<uint32_t> State;
  TC_MEMBERS(FD, Excess, Addr, State)
  friend bool operator==(const Atm&, const Atm&) = default;
};

errors::Result<Bytes> marshalAtm(const Box<Atm>& rec);
errors::Error unmarshalAtm(Block data, Atm& rec);

}  // namespace tc
