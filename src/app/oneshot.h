#pragma once
// The one-shot interface commands -list, -top, -set and -clear. Each receives the
// -line name list and the -netns PID, runs without setting up logging and
// returns the process exit status.

#include <cstdint>
#include <string>
#include <vector>

namespace app {

int runList(const std::vector<std::string>& lines, int64_t netns);
// compatKind: the compatible mode the probe may end in ("tbf" or "htb").
int runSet(const std::vector<std::string>& lines, int64_t netns, const std::string& value,
           const std::string& compatKind);
// Prints the live counters every interval seconds until the process ends.
int runTop(const std::vector<std::string>& lines, int64_t netns, int64_t interval);
int runClear(const std::vector<std::string>& lines, int64_t netns);

}  // namespace app
