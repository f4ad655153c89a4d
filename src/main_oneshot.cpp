#include "main_oneshot.h"

namespace app {

// Stand-ins until the interface commands are built: they do nothing, print
// nothing and succeed. This whole file is meant to be replaced.

int runList(const std::vector<std::string>& lines, int64_t netns) {
  (void)lines;
  (void)netns;
  return 0;
}

int runSet(const std::vector<std::string>& lines, int64_t netns, const std::string& value) {
  (void)lines;
  (void)netns;
  (void)value;
  return 0;
}

int runClear(const std::vector<std::string>& lines, int64_t netns) {
  (void)lines;
  (void)netns;
  return 0;
}

}  // namespace app
