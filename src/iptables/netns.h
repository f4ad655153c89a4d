#pragma once
// Module-internal: running work in the namespace of a rule or a chain's owner.

#include <cstdint>
#include <functional>

#include "errors/errors.h"

namespace iptables::detail {

// ns::RunInNetNSPid for the 64-bit PIDs of rules: fn's error, or the error
// that kept it from running. A PID beyond the range of int is
// errors::ErrNetnsPidInvalid, logged like a namespace that cannot be opened.
errors::Error inNetnsOfPid(int64_t pid, const std::function<errors::Error()>& fn);

}  // namespace iptables::detail
