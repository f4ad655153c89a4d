#pragma once
// What the kernel stand-in holds for one network namespace: the emulated
// ptb roots, their class counters and the fw/cgroup classifiers under them.
// The state lives in a JSON file per namespace (named by the namespace's
// cookie, which the kernel never reuses) so that every process under the
// stand-in sees the same kernel. Access is serialised with flock.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace standin {

inline constexpr size_t kPtbParmsLen = 160;
inline constexpr size_t kPtbApps = 7;

// Counters of one class as the module reports them; tests may set them.
struct Counters {
  uint64_t bytes = 0;
  uint64_t packets = 0;
  uint32_t drops = 0;
  uint32_t overlimits = 0;
  uint32_t requeues = 0;
  uint32_t qlen = 0;
  uint32_t backlog = 0;
};

struct AppCounters {
  uint64_t packets = 0;
  uint64_t bytes = 0;
  std::optional<uint64_t> tokens;  // absent: the virtual queue's full bucket
  uint32_t backlog = 0;
  uint32_t drops = 0;
};

struct ClassStats {
  Counters counters;
  std::optional<int32_t> tokens;   // absent: the full rate bucket
  std::optional<int32_t> ptoken;   // absent: 0
  std::optional<int32_t> ctokens;  // absent: the full ceiling bucket
  std::array<AppCounters, kPtbApps> apps{};
};

struct PtbRoot {
  uint32_t handle = 0;
  Bytes parms;  // the 160-byte parameter record as written
  std::optional<uint32_t> burst;
  std::optional<uint64_t> rate64;
  std::optional<uint64_t> ceil64;
};

struct FwFilter {
  uint32_t handle = 0;
  std::optional<uint32_t> classid;
  std::string indev;
  uint64_t serial = 0;  // creation order, for the kernel's listing order
};

// One classifier instance (the kernel's tcf_proto): a kind at a chain,
// priority and protocol, holding fw filters or the single cgroup filter.
struct Classifier {
  uint32_t chain = 0;
  uint16_t prio = 0;
  uint16_t protocol = 0;  // network byte order, as in the message
  std::string kind;
  uint32_t fwMask = 0xFFFFFFFFu;
  std::vector<FwFilter> fw;
  std::optional<uint32_t> cgroupHandle;
  Bytes ematchHdr;   // 4 bytes
  Bytes ematchList;  // the match list attributes as written
};

struct Link {
  int ifindex = 0;
  std::string name;
  // false: the emulated ptb is the root. true: the real kernel's root (of
  // handle root.handle) is, and only the classifiers on it are emulated.
  bool realRoot = false;
  PtbRoot root;
  std::map<uint16_t, ClassStats> stats;  // by class minor
  std::vector<Classifier> classifiers;   // sorted by chain order, then priority
  std::vector<uint32_t> chains;          // chain indexes in creation order
};

struct NetnsState {
  std::map<int, Link> links;  // by interface index; a link is here while ptb (or a real root with emulated
                              // classifiers) is its root
  uint64_t serial = 0;
};

// The state directory: QOS_STANDIN_DIR, or /run/qos-standin.
std::string StateDir();

// Exclusive access to the state of one namespace for the lifetime of the
// object. Missing or unreadable state reads as empty.
class StateFile {
 public:
  StateFile(const std::string& dir, uint64_t netnsCookie);
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  bool Ok() const { return lockFd_ >= 0; }
  NetnsState& State() { return state_; }
  // Writes the state back (atomically, by rename). Returns false on failure.
  bool Save();

 private:
  std::string path_;
  int lockFd_ = -1;
  NetnsState state_;
};

// JSON form of the state (also what the test helpers read and write).
std::string EncodeState(const NetnsState& s);
std::optional<NetnsState> DecodeState(const std::string& text);

}  // namespace standin
