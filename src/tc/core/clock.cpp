/*
 * Derives the scheduler's tick rate from the psched file and converts times and transmit sizes
 * with it. All users share the one value held by processClock, filled on first use. A failed read
 * is printed to stderr and the defaults stay in force, so start-up goes on.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tc/core/core.h"

namespace tc::core {

namespace {

ClockValues startupClock() {
  const char* root = std::getenv("PROC_ROOT");
  ClockReading r = readPsched(root != nullptr ? root : "");
  if (r.Err) {
    // no line end: the text goes out exactly as the error reads
    std::fputs(r.Err.Message().c_str(), stderr);
    std::fflush(stderr);
  }
  return r.Values;
}

ClockValues& processClock() {
  // A function-local static, so another file's static initialiser may ask for the clock before
  // kClockRead is set up.
  static ClockValues values = startupClock();
  return values;
}

// Reads the clock while the process starts, before main runs.
[[maybe_unused]] const bool kClockRead = (processClock(), true);

}  // namespace

ClockReading readPsched(const std::string& procRoot) {
  ClockReading r;
  std::string path = procRoot.empty() ? std::string("/proc/net/psched") : procRoot + "/net/psched";
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    r.Err = errors::Wrap(errors::Errno("open " + path, errno),
                         "using default values for clock. could not open /proc/net/psched");
    return r;
  }
  unsigned int t2us = 0, us2t = 0, res = 0, unused = 0;
  int n = std::fscanf(f, "%08x %08x %08x %08x", &t2us, &us2t, &res, &unused);
  // errno is saved before fclose, which may overwrite it.
  int readErr = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (n != 4) {
    errors::Error cause = readErr != 0 ? errors::Errno("read " + path, readErr)
                                       : errors::New(n == EOF ? "unexpected EOF" : "expected integer");
    r.Err = errors::Wrap(cause, "could not read /proc/net/psched");
    return r;
  }
  // Returning before the division keeps both values at their defaults.
  if (us2t == 0) {
    r.Err =
        errors::Wrap(errors::New("zero ticks per microsecond divisor"), "could not read /proc/net/psched");
    return r;
  }
  r.Values.ClockFactor = static_cast<double>(res) / 1000000.0;
  // With t2us 1000, us2t 64 and res 1000000 the factor is 1 and the result 15.625, so
  // Time2Tick(100) truncates 1562.5 to 1562.
  r.Values.TickInUsec = static_cast<double>(t2us) / static_cast<double>(us2t) * r.Values.ClockFactor;
  return r;
}

const ClockValues& Clock() { return processClock(); }

uint32_t Time2Tick(uint32_t time) {
  return detail::truncU32(static_cast<double>(time) * processClock().TickInUsec);
}

uint32_t XmitTime(uint64_t rate, uint32_t size) {
  return detail::xmitTicks(rate, size, processClock().TickInUsec);
}

namespace detail {
void setClockForTest(ClockValues v) { processClock() = v; }
}  // namespace detail

}  // namespace tc::core
