#pragma once
// Child processes of the runner: started from an argument vector (no shell),
// standard input from /dev/null or a given text, standard output to a buffer or dropped,
// standard error collected. The child is always reaped; one that outlives
// its time limit or a stop request is killed first (util::RunChild).

#include <chrono>
#include <string>
#include <vector>

#include "iptables/core/core.h"

namespace iptables::core::detail {

// Runs argv[0] (a path) with argv in the agent's environment. Success, an
// Error when it ran and failed, or a plain error when it could not be
// started, or was killed at its time limit (util::ErrTimeLimit) or for a
// stop request (util::ErrStopRequested).
RunStatus runProcess(const std::vector<std::string>& argv, std::string* out, std::chrono::milliseconds limit,
                     std::string in = {});

}  // namespace iptables::core::detail
