#pragma once
// The long-lived agent: start-up order, PID file, and the loop of
// main_loop.h running reconciliation passes.

#include <string>

#include "errors/errors.h"
#include "main_options.h"

namespace app {

struct BuildStamps {
  std::string version;
  std::string commit;
  std::string buildTime;
};

// Writes the daemon's PID file: the PID in decimal, no newline, mode 0644.
// The name is never followed through a symbolic link and only a regular file
// is written: a link or FIFO planted at the path is refused, not written
// through.
errors::Error WritePidFile(const std::string& path);

// Runs the daemon until SIGTERM or SIGINT; returns the exit status.
int RunDaemon(const Options& opts, const BuildStamps& stamps);

}  // namespace app
