#pragma once
// The agent's root queueing discipline on a line (handle ffee:0 under the
// root): the ptb probe, building the ptb (or, in compatible mode, tbf) root,
// installing it in a line's namespace, listing and clearing.
//
// Operations that take a namespace PID come in two forms: the capitalised
// (and setQdiscByNetNSPid) checks the PID (negative: "netns pid invalid";
// 0: the agent's own namespace), opens the namespace and runs the lower-case
// one inside it with ns::NetNS::Do. The lower-case ones work in the calling
// thread's namespace. An interface index below 1 is resolved from the line
// name ("interface index invalid" when there is no such interface).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/tc.h"

namespace qdisc {

// The agent's root handle (ffee:0) and its parent (the root).
inline constexpr uint32_t kRootHandle = 0xFFEE0000;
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

// Probes once (host namespace) whether the kernel offers ptb: a veth pair
// "qostest0"/"qostest1" gets a ptb root that must read back as written.
// Returns the compatible mode afterwards (false when ptb works). Once ptb is
// found the mode is never reset.
bool checkPtb();

// Whether the kernel has not been shown to offer ptb (tbf is installed).
bool CompatibleMode();
// "tbf" until the probe found ptb, then "ptb".
const std::string& QdiscKind();

// All queueing disciplines of all interfaces in the namespace of pid.
errors::Result<std::vector<Qdisc>> GetQdisc(int pid);
errors::Result<std::vector<Qdisc>> getQdisc(int pid);
// GetQdisc without holding the dump: each queueing discipline goes to fn as
// it is decoded, and fn runs in the namespace of pid. Errors and log lines
// are GetQdisc's.
errors::Error EachQdisc(int pid, const std::function<void(const Qdisc&)>& fn);

// The ptb root of an interface; appRates[i] feeds virtual queue i (at most
// 7 are used; more are logged and cut).
tc::Object createPtbQdisc(uint32_t ifindex, uint64_t ceil, uint64_t rate,
                          const std::vector<uint64_t>& appRates);
// The tbf root at rate; none when the rate does not fit into 32 bits.
std::optional<tc::Object> createTbfQdisc(uint32_t ifindex, uint64_t rate);

// Builds and installs the root of a line: a tbf at the ceiling in compatible
// mode, otherwise a ptb. add: create (fails when a root exists); else replace.
errors::Error setQdiscByNetNSPid(int pid, bool add, const std::string& line, int ifindex, uint64_t ceil,
                                 uint64_t rate, const std::vector<uint64_t>& appRates);
errors::Error setQdisc(int pid, bool add, const std::string& line, int ifindex, uint64_t ceil, uint64_t rate,
                       const std::vector<uint64_t>& appRates);

// Removes the first tbf or ptb root of the line (other kinds are left
// alone); when netlink fails, "tc qdisc del dev <line> root" runs instead in
// the line's namespace.
errors::Error ClearQdisc(int pid, const std::string& line, int ifindex);
errors::Error clearQdisc(int pid, const std::string& line, int ifindex);
errors::Error clearnQdiscByTc(int pid, const std::string& line);

// "parameter invalid": no root object can be built for the values.
extern const errors::Error ErrParameterInvalid;

namespace detail {
// The probe's module state, for tests that need a given mode.
void setModeForTest(bool compatible);
}  // namespace detail

}  // namespace qdisc
