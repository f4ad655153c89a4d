// The executable as the end-to-end tests and benchmarks run it: the agent
// itself, with periods and event sources a test may set from the environment
// (the shipped executable reads none of these):
//   QOS_TEST_TICK_MS   the tick period in milliseconds (60 s otherwise)
//   QOS_TEST_FORCE_MS  the forced refresh period in milliseconds (15 min)
//   QOS_TEST_NO_WATCH  set: no watcher, ticks and signals alone
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "stamps.h"

namespace {

std::chrono::nanoseconds periodFromEnv(const char* name, std::chrono::nanoseconds period) {
  if (const char* v = std::getenv(name)) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (*v != '\0' && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return period;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "qos";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  app::DaemonSettings settings;
  settings.tick = periodFromEnv("QOS_TEST_TICK_MS", settings.tick);
  settings.force = periodFromEnv("QOS_TEST_FORCE_MS", settings.force);
  settings.watch = std::getenv("QOS_TEST_NO_WATCH") == nullptr;
  return app::Main(program, args, {stamps::kVersion, stamps::kGitCommit, stamps::kBuildTime}, settings);
}
