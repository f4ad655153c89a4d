#include "logger/logger.h"
#include "stamps.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  logger::Infof("qos version {}, gitcommit {}, buildtime {}", stamps::kVersion, stamps::kGitCommit,
                stamps::kBuildTime);
  return 0;
}
