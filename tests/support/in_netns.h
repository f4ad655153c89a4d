#pragma once
// Runs test code inside a network namespace: a fresh thread switches into
// the namespace, runs fn and ends, so the calling thread never changes
// namespace. Child processes started by fn inherit the namespace.

#include <functional>
#include <string>

namespace support {

// Returns false (and does not run fn) when the namespace cannot be entered.
bool RunInNetns(const std::string& nsPath, const std::function<void()>& fn);

}  // namespace support
