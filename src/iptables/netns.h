#pragma once
// Module-internal: opening the namespace of a rule or a chain's owner.

#include <cstdint>

#include "errors/errors.h"
#include "ns/ns.h"

namespace iptables::detail {

// The namespace of process pid; a PID outside 1..INT_MAX is
// errors::ErrNetnsPidInvalid.
errors::Result<ns::NetNSPtr> openNetnsOfPid(int64_t pid);

}  // namespace iptables::detail
