#pragma once
// The agent's root queueing discipline on a line (handle ffee:0 under the
// root): the ptb probe, building the ptb (or, in compatible mode, tbf) root,
// installing it in a line's namespace, listing and clearing.
//
// Operations that take a namespace PID come in two forms: the capitalised
// (and setQdiscByNetNSPid) checks the PID (negative: "netns pid invalid";
// 0: the agent's own namespace) and runs the lower-case one in the namespace
// with ns::RunInNetNSPid. The lower-case ones work in the calling
// thread's namespace. An interface index below 1 is resolved from the line
// name ("interface index invalid" when there is no such interface).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "filter/filter.h"
#include "tc/tc.h"

namespace qdisc {

// The agent's root handle (ffee:0; its classifiers' module holds it) and its
// parent (the root).
using filter::kRootHandle;
inline constexpr uint32_t kRootParent = 0xFFFFFFFF;

// Burst sent with every root, and the data whose sending time is the buffer.
inline constexpr uint32_t kBurst = 131072;
// A queue limit is what the rate sends in this many microseconds, plus kBurst.
inline constexpr uint32_t kLimitTimeUsec = 50000;
inline constexpr size_t kMaxApps = 7;

// One queueing discipline as read from the kernel, with the PID that named
// the namespace it was read in (0: the agent's own).
struct Qdisc : tc::Object {
  int NetNSPid = 0;
};

// How the lines are shaped. Decided once, by the probe at start, and then
// passed as a value to whatever builds, compares or classifies a root.
enum class Mode : uint8_t {
  Tbf,         // compatible: a token bucket at the ceiling, no classes
  Ptb,         // the kernel offers ptb
  Htb,         // compatible: the htb tree with the kernel's default leaves
  HtbFqCodel,  // compatible: the htb tree with fq_codel leaves
  TbfFqCodel,  // compatible: the token bucket with an fq_codel leaf (kTbfLeaf)
};

// The root's kind: "tbf", "ptb" or "htb".
std::string_view KindOf(Mode m);
// Whether the lines get classes and classifiers: ptb or htb.
inline bool IsHtb(Mode m) { return m == Mode::Htb || m == Mode::HtbFqCodel; }
inline bool IsClassful(Mode m) { return m == Mode::Ptb || IsHtb(m); }
inline bool IsTbf(Mode m) { return m == Mode::Tbf || m == Mode::TbfFqCodel; }
// Whether the kernel has not been shown to offer ptb.
inline bool IsCompatible(Mode m) { return m != Mode::Ptb; }

// The compatible modes -compat accepts: "tbf" (the default) and "htb".
bool ValidCompatKind(const std::string& kind);

// Why the probe did not end in a kind: the kind it tried ("ptb", "htb",
// "fq_codel"), the step that failed and the kernel's (or the reading's) error.
struct ProbeNote {
  std::string Kind;
  std::string Step;
  errors::Error Err;
};

// Probes (host namespace) whether the kernel offers ptb: a veth pair
// "qostest0"/"qostest1" gets a ptb root that must read back as written.
// Without ptb and with compatKind "htb", the same link then gets a small htb
// tree with its fw and cgroup classifiers, which must read back as written
// too (and an fq_codel leaf, which decides between Htb and HtbFqCodel).
// Anything else, a probe that cannot run included, is Tbf. The probe logs
// nothing; notes (if given) gets a note for every step that made it fall
// back.
Mode checkPtb(const std::string& compatKind = "tbf", std::vector<ProbeNote>* notes = nullptr);
// Logs each note at info level: "probe failed, kind:%s, step:%s, err:%s".
void LogProbeNotes(const std::vector<ProbeNote>& notes);

// All queueing disciplines of all interfaces in the namespace of pid.
errors::Result<std::vector<Qdisc>> GetQdisc(int pid);
errors::Result<std::vector<Qdisc>> getQdisc(int pid);
// getQdisc without holding the dump: each queueing discipline goes to fn as
// it is decoded. Errors and log lines are getQdisc's.
errors::Error eachQdisc(int pid, const std::function<void(const Qdisc&)>& fn);

// The ptb root of an interface; appRates[i] feeds virtual queue i (at most
// 7 are used; more are logged and cut).
tc::Object createPtbQdisc(uint32_t ifindex, uint64_t ceil, uint64_t rate,
                          const std::vector<uint64_t>& appRates);
// The tbf root at rate; none when the rate does not fit into 32 bits.
std::optional<tc::Object> createTbfQdisc(uint32_t ifindex, uint64_t rate);

// The fq_codel leaf under the tbf root (TbfFqCodel): the tbf's one class
// ffee:1 is its parent, and its handle ffef:0 sits beside the root's, away
// from the small handles operators give their own trees ("1:"), which a
// leaf must never take from them. The tbf alone queues in a
// plain FIFO of 50 ms of the rate plus the burst (half a second at 2
// Mbit/s); the leaf keeps that queue short and shares it between flows.
inline constexpr uint32_t kTbfLeafParent = 0xFFEE0001;
inline constexpr uint32_t kTbfLeaf = 0xFFEF0000;
tc::Object createTbfLeaf(uint32_t ifindex);
// Whether leaf is the agent's tbf leaf as it builds it (kind, handle,
// parent, ECN on); none (no leaf under the root) never matches.
bool tbfLeafMatches(const tc::Object* leaf);
// The qdisc under the tbf root of ifindex in qdiscs (read in the namespace
// of pid), if any.
const Qdisc* FindTbfLeaf(const std::vector<Qdisc>& qdiscs, int64_t pid, int64_t ifindex);

// A rate-limited application as the htb tree sees it: its classification
// byte (slot << 4 | priority class) and its rate.
struct AppClass {
  uint8_t Index = 0;
  uint64_t Rate = 0;
  friend bool operator==(const AppClass&, const AppClass&) = default;
};

// Builds and installs the root of a line: a tbf at the ceiling in compatible
// mode (with its fq_codel leaf in TbfFqCodel; a leaf of another kind under
// the leaf's handle is replaced), the htb tree in the htb compatible mode (apps: its application
// classes), otherwise a ptb. add: create (fails when a root exists); else
// replace.
errors::Error setQdiscByNetNSPid(Mode mode, int pid, bool add, const std::string& line, int ifindex,
                                 uint64_t ceil, uint64_t rate, const std::vector<uint64_t>& appRates,
                                 const std::vector<AppClass>& apps = {});
errors::Error setQdisc(Mode mode, int pid, bool add, const std::string& line, int ifindex, uint64_t ceil,
                       uint64_t rate, const std::vector<uint64_t>& appRates, const std::vector<AppClass>& apps = {});

// ---- The htb tree (the htb compatible mode) ----
//
// ffee:0      htb root; unclassified traffic goes to kHtbDefaultClass
// ffee:100    top class, rate and ceiling = the line's ceiling
//   ffee:1    High: guaranteed the line's rate, prio 0
//     ffee:101          High's own traffic (leaf)
//     ffee:<Index>      a rate-limited High application (leaf)
//   ffee:2    Mid: three quarters of what High leaves, prio 1
//     ffee:102, ffee:<Index>
//   ffee:3    Low: the last quarter, prio 2
//     ffee:103, ffee:<Index>
//
// Every class may borrow up to the line's ceiling, an application class only
// up to its own rate. Spare bandwidth goes to the lowest prio first: High,
// then Mid, then Low. A priority class's guarantee is shared by its
// applications (each up to its rate, in Index order) and its own leaf (the
// rest). The fw and cgroup classifiers on the root name ffee:1..3 and
// ffee:<Index>; a u32 catch-all on each priority class sends what reaches it
// to its own leaf. Leaves get fq_codel (handle <leaf minor>:0) where the
// kernel has it.
inline constexpr uint32_t kHtbTopClass = 0xFFEE0100;
inline constexpr uint16_t kHtbOwnLeafBase = 0x100;  // own leaf of class X: ffee:(0x100 + X)
inline constexpr uint32_t kHtbDefaultClass = 0xFFEE0102;
// Guarantees never drop below this (bytes per second; htb refuses 0).
inline constexpr uint64_t kHtbMinRate = 125;

struct HtbClassSpec {
  uint32_t Handle = 0;
  uint32_t Parent = 0;
  uint64_t Rate = 0;
  uint64_t Ceil = 0;
  uint32_t Prio = 0;
  bool Leaf = false;
  friend bool operator==(const HtbClassSpec&, const HtbClassSpec&) = default;
};

// The classes of a line's tree, parents before children. Applications with
// a malformed Index (no class 1..3, no slot) are left out.
std::vector<HtbClassSpec> htbTree(uint64_t ceil, uint64_t rate, const std::vector<AppClass>& apps);
// The objects of the tree.
tc::Object createHtbQdisc(uint32_t ifindex);
tc::Object createHtbClass(uint32_t ifindex, const HtbClassSpec& spec);
tc::Object createHtbLeaf(uint32_t ifindex, uint32_t classHandle);
tc::Object createHtbCatchAll(uint32_t ifindex, uint32_t classHandle);
// Whether what the kernel holds for one line (its root, its classes, the
// qdiscs under its classes and the filters on its priority classes) is the
// tree; leaves: whether fq_codel leaves are expected.
bool htbTreeMatches(const tc::Object& root, const std::vector<tc::Object>& classes,
                    const std::vector<tc::Object>& qdiscs, const std::vector<tc::Object>& classFilters,
                    const std::vector<HtbClassSpec>& tree, bool leaves);
// Reads the line's tree in the namespace of pid and compares it.
errors::Result<bool> HtbTreeMatches(Mode mode, int pid, const std::string& line, int ifindex, uint64_t ceil,
                                    uint64_t rate, const std::vector<AppClass>& apps);

// Whether q is a root the agent sets up: parent the device's root, handle
// ffee:0, kind ptb, tbf or htb. Nothing else is ever deleted as the agent's.
bool IsAgentRoot(const tc::Object& q);

// Removes the agent's root (IsAgentRoot) of the line, with everything under
// it; any other root, and every qdisc below another root, is left alone.
// When netlink fails, "tc qdisc del dev <line> root handle ffee:" runs
// instead in the line's namespace: the kernel refuses it unless the root
// has the agent's handle.
errors::Error ClearQdisc(int pid, const std::string& line, int ifindex);
errors::Error clearQdisc(int pid, const std::string& line, int ifindex);
errors::Error clearnQdiscByTc(int pid, const std::string& line);

// "parameter invalid": no root object can be built for the values.
extern const errors::Error ErrParameterInvalid;

namespace detail {
// eachQdisc over a connection already open in the namespace of pid.
errors::Error eachQdisc(const tc::Tc& t, int pid, const std::function<void(const Qdisc&)>& fn);
// The line's tree as the kernel holds it (root: the line's root, if any;
// qdiscs: every qdisc of the line; classFilters: the filters on ffee:1..3).
errors::Error readHtbTree(const tc::Tc& t, uint32_t ifindex, std::optional<tc::Object>& root,
                          std::vector<tc::Object>& classes, std::vector<tc::Object>& qdiscs,
                          std::vector<tc::Object>& classFilters);
// Builds the tree on a line over t: over the agent's own htb root the classes
// change in place (a refusal puts back what was changed); another root of the
// agent's goes first, and a tree refused half way goes again.
errors::Error buildHtbTree(const tc::Tc& t, uint32_t ifindex, const std::vector<HtbClassSpec>& tree, bool add,
                           bool leaves);
}  // namespace detail

}  // namespace qdisc
