#pragma once
// Module-internal: running work in the namespace of a rule or a chain's owner.

#include <cstdint>
#include <functional>
#include <string>

#include "errors/errors.h"

namespace iptables::detail {

// ns::RunInNetNSPid for the 64-bit PIDs of rules: fn's error, or the error
// that kept it from running. A PID beyond the range of int is
// errors::ErrNetnsPidInvalid, logged like a namespace that cannot be opened.
// The jump into the bridge chain, as restore input and as the save program lists it.
inline const std::string kBrJump = "-I PREROUTING 1 -j QoS_BR";
inline const std::string kBrJumpListed = "-A PREROUTING -j QoS_BR";

errors::Error inNetnsOfPid(int64_t pid, const std::function<errors::Error()>& fn);

}  // namespace iptables::detail
