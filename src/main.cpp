// The qos executable; everything it does is the app module's.
#include <string>
#include <vector>

#include "app/app.h"
#include "stamps.h"

int main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "qos";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return app::Main(program, args, {stamps::kVersion, stamps::kGitCommit, stamps::kBuildTime});
}
