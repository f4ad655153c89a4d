#pragma once
// Child processes of the runner: started from an argument vector (no shell),
// standard input from /dev/null, standard output to a buffer or /dev/null,
// standard error collected. The child is always reaped.

#include <string>
#include <vector>

#include "iptables/core/core.h"

namespace iptables::core::detail {

// Runs argv[0] (a path) with argv in the agent's environment. Success, an
// Error when it ran and failed, or a plain error when it could not be started.
RunStatus runProcess(const std::vector<std::string>& argv, std::string* out);

}  // namespace iptables::core::detail
