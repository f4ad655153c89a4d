/*
 * Builds the table of transmit times by picking a rate and a cell size, then charging each cell
 * count through adjustSize.
 */
#include "tc/ratetable.h"

#include "tc/core/core.h"

namespace tc {

uint32_t adjustSize(uint32_t size, uint32_t mpu, uint8_t linklayer) {
  uint64_t s = size;
  if (mpu > s) s = mpu;
  // Rounds up to whole cells: 100 bytes need 3 cells, charged as 159. The 64-bit s keeps the
  // product from wrapping.
  if (linklayer == kLinkLayerAtm) s = (s + 47) / 48 * 53;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

errors::Result<Bytes> generateRateTable(const std::optional<Policy>& policy) {
  if (!policy) return errors::Wrap(errors::ErrMissingArgument, "generateRateTable");
  uint32_t mtu = policy->Mtu == 0 ? 2047 : policy->Mtu;
  const RateSpec* chosen = &policy->Rate;
  // The link layer and MPU come from the chosen rate as well.
  if (policy->Rate.Rate == 0 && policy->PeakRate.Rate != 0) chosen = &policy->PeakRate;
  uint64_t rate = chosen->Rate;

  // Finds the smallest shift that brings mtu to 255 or less: 2047 gives 3.
  uint32_t cellLog = 0;
  while (cellLog < 32 && (mtu >> cellLog) > 255) ++cellLog;

  // 256 little-endian u32, written in place: the table is made for every
  // object encoded.
  Bytes out(256 * 4);
  uint8_t* p = out.data();
  const double tick = core::Clock().TickInUsec;
  for (uint32_t i = 0; i < 256; ++i, p += 4) {
    // At shift 24 the last size is 2^32, hence the 64-bit value and the clamp.
    uint64_t size = uint64_t{i + 1} << cellLog;
    uint32_t sz = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    storeLE(p, core::detail::xmitTicks(rate, adjustSize(sz, chosen->Mpu, chosen->Linklayer), tick));
  }
  return out;
}

}  // namespace tc
