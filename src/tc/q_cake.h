/*
 * Declares the cake option record and its conversions, with switches and modes held as optional
 * 32-bit numbers.
 */
#pragma once
// "cake": common applications kept enhanced, a shaper with per-flow and
// per-host fairness often found on router ports.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Cake {
  // Needs 64 bits: 100 Gbit/s is 12,500,000,000 bytes per second, beyond the 32-bit limit of
  // 4,294,967,295.
  std::optional<uint64_t> BaseRate;  // bytes per second
  std::optional<uint32_t> DiffServMode;
  // A mode number, unrelated to the Atm record of the atm discipline.
  std::optional<uint32_t> Atm;
  std::optional<uint32_t> FlowMode;
  // Held unsigned although cake accepts a negative overhead, so -4 has to be stored as 4294967292.
  std::optional<uint32_t> Overhead;
  std::optional<uint32_t> Rtt;
  std::optional<uint32_t> Target;
  std::optional<uint32_t> Autorate;
  std::optional<uint32_t> Memory;
  std::optional<uint32_t> Nat;
  std::optional<uint32_t> Raw;
  std::optional<uint32_t> Wash;
  std::optional<uint32_t> Mpu;
  std::optional<uint32_t> Ingress;
  std::optional<uint32_t> AckFilter;
  std::optional<uint32_t> SplitGso;
  std::optional<uint32_t> FwMark;
  TC_MEMBERS(BaseRate, DiffServMode, Atm, FlowMode, Overhead, Rtt, Target, Autorate, Memory, Nat, Raw, Wash,
             Mpu, Ingress, AckFilter, SplitGso, FwMark)
  friend bool operator==(const Cake&, const Cake&) = default;
};

errors::Result<Bytes> marshalCake(const Box<Cake>& rec);
errors::Error unmarshalCake(Block data, Cake& rec);

}  // namespace tc
