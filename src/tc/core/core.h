#pragma once
// Packet-scheduler clock and handle arithmetic shared by the traffic-control
// codec and its users.

#include <cstdint>
#include <string>

#include "errors/errors.h"

namespace tc::core {

// (major << 16) | (minor & 0xFFFF), in 32 bits.
uint32_t BuildHandle(uint32_t major, uint32_t minor);

// The two values derived from /proc/net/psched.
struct ClockValues {
  double ClockFactor = 1.0;  // kernel clock resolution / 1,000,000
  double TickInUsec = 1.0;   // scheduler ticks per microsecond
};

struct ClockReading {
  ClockValues Values;
  errors::Error Err;  // why the defaults are in use, if they are
};

// Reads "<procRoot>/net/psched" ("/proc/net/psched" when procRoot is empty).
// Any failure leaves both values at 1.0 and says why.
ClockReading readPsched(const std::string& procRoot);

// The process clock, read once at start-up from $PROC_ROOT/net/psched.
const ClockValues& Clock();

// Microseconds to ticks (truncating).
uint32_t Time2Tick(uint32_t time);

// Transmit time in ticks of size bytes at rate bytes per second. A rate of 0
// has no finite transmit time and gives the largest tick count.
uint32_t XmitTime(uint64_t rate, uint32_t size);

namespace detail {
// Replaces the process clock; for tests that need a particular tick rate.
void setClockForTest(ClockValues v);

// Converts a double to uint32 by truncation; values outside the range
// (including NaN) saturate instead of being undefined behaviour.
inline uint32_t truncU32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// XmitTime with the clock's tick rate given, for loops over many sizes
// (a rate table has 256) that read the clock once.
inline uint32_t xmitTicks(uint64_t rate, uint32_t size, double tickInUsec) {
  if (rate == 0) return 0xFFFFFFFFu;
  double t = static_cast<double>(size) / static_cast<double>(rate) * 1000000.0;
  return truncU32(static_cast<double>(truncU32(t)) * tickInUsec);
}
}  // namespace detail

}  // namespace tc::core
