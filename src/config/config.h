#pragma once
// The normalised configuration of one request: the lines to shape with their
// ceiling and rate, and the application ids of each priority class with the
// rates of the rate-limited ones. Rates are bytes per second throughout.

#include <cstdint>
#include <string>
#include <vector>

namespace config {

// Megabits per second (10^6 bits) <-> bytes per second.
inline constexpr uint64_t kBytesPerMbit = 125000;

// Most rate-limited applications one configuration can carry.
inline constexpr int kMaxAppSlots = 6;

struct LineInfo {
  std::string Line;        // interface name
  int64_t LineId = 0;      // WAN line id; -1 for a line named by the request
  bool InHost = false;     // never set; kept for the record's shape
  int64_t NetNSInode = 0;  // namespace inode; 0 is the agent's own namespace
  int64_t NetNSPid = 0;    // 0 own namespace, -1 no process of it known
  int64_t IfIndex = 0;     // 0 until a pass resolves it
  uint64_t Ceil = 0;       // bytes per second, never 0
  bool CeilZero = false;   // the request gave no ceiling
  uint64_t Rate = 0;       // bytes per second
  bool RateZero = false;   // the request gave no rate

  bool operator==(const LineInfo&) const = default;
};

struct Spec {
  std::string App;
  uint64_t Rate = 0;  // bytes per second; 0 when the application has none
  // Low nibble: class (1 High, 2 Mid, 3 Low). High nibble: slot 1..6 of a
  // rate-limited application, else 0.
  uint8_t Index = 0;

  bool operator==(const Spec&) const = default;
};

struct AppId {
  std::vector<Spec> High;
  std::vector<Spec> Mid;
  std::vector<Spec> Low;
  // Rates of the rate-limited applications, slot n at position n-1.
  std::vector<uint64_t> AppRate;

  bool operator==(const AppId&) const = default;
};

struct QosConfig {
  std::vector<LineInfo> Lines;
  AppId AppIds;
  // The request file exactly as read; equal Raw means an unchanged request.
  std::string Raw;
  // The request was stored encrypted: what it names (lines, application
  // ids) reaches the log, which every local user may read, only at debug
  // level.
  bool Encrypted = false;

  bool operator==(const QosConfig&) const = default;

  // A text table of lines and applications for the log, without a final
  // newline; the names in it are escaped (logger::Escape).
  std::string String() const;
};

}  // namespace config
