#pragma once
// Kernel rates (RateSpec), police parameters and the 256-entry rate tables of
// rate-based kinds.

#include <cstdint>
#include <optional>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct RateSpec {
  uint8_t CellLog = 0;
  uint8_t Linklayer = 0;  // 0 unspecified, 1 Ethernet, 2 ATM
  uint16_t Overhead = 0;
  uint16_t CellAlign = 0;
  uint16_t Mpu = 0;
  uint32_t Rate = 0;  // bytes per second
  TC_FIELDS(CellLog, Linklayer, Overhead, CellAlign, Mpu, Rate)
  friend bool operator==(const RateSpec&, const RateSpec&) = default;
};

// The kernel's verdict codes, passed through unchanged.
enum class PolicyAction : uint32_t {};

struct Policy {
  uint32_t Index = 0;
  PolicyAction Action{};
  uint32_t Limit = 0;
  uint32_t Burst = 0;
  uint32_t Mtu = 0;
  RateSpec Rate;
  RateSpec PeakRate;
  uint32_t RefCnt = 0;
  uint32_t BindCnt = 0;
  uint32_t Capab = 0;
  TC_FIELDS(Index, Action, Limit, Burst, Mtu, Rate, PeakRate, RefCnt, BindCnt, Capab)
  friend bool operator==(const Policy&, const Policy&) = default;
};

inline constexpr uint8_t kLinkLayerAtm = 2;

// The size the table charges for a packet: at least mpu, and whole 53-byte
// cells of 48 payload bytes on ATM.
uint32_t adjustSize(uint32_t size, uint32_t mpu, uint8_t linklayer);

// The 1,024-byte table: entry i is the transmit time in ticks of (i + 1)
// cells. A rate of 0 has no finite transmit time; every entry is then the
// largest 32-bit value.
errors::Result<Bytes> generateRateTable(const std::optional<Policy>& policy);

}  // namespace tc
