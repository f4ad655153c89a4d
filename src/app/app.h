#pragma once
// The qos executable: its command line, the one-shot commands and the
// daemon's lifecycle. The command line: its options, the usage text and the
// option parser (one or two dashes, -name=value or -name value, booleans alone
// or =true/=false, parsing stops at the first argument that is not an option).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "qos/qos.h"

namespace app {

struct Options {
  bool h = false;
  bool v = false;
  std::string log = "/var/log/qos.log";
  std::string level = "info";
  std::string pid = "/var/run/qos.pid";
  bool list = false;
  std::string line;
  std::string set;
  bool clear = false;
  bool reload = false;
  int64_t netns = 0;
  std::string compat = "tbf";
  std::string metrics = "/var/lib/prometheus/node-exporter";
  bool top = false;
  int64_t interval = 2;
};

enum class ParseStatus {
  kOk,
  kHelp,   // -help or --help: print the usage, exit 0
  kError,  // a one-line error for standard error, then the usage; exit 2
};

struct ParseResult {
  ParseStatus status = ParseStatus::kOk;
  std::string error;              // the one-line error (kError)
  std::vector<std::string> rest;  // arguments after the options
};

// Parses args (without the program name) into opts.
ParseResult ParseOptions(const std::vector<std::string>& args, Options* opts);

// "Usage of <program>:\n" and one entry per option, sorted by name.
std::string Usage(std::string_view program);

// "eth0,,eth1" -> {"eth0", "", "eth1"}; "" -> {}. No trimming.
std::vector<std::string> SplitLine(std::string_view line);

struct BuildStamps {
  std::string version;
  std::string commit;
  std::string buildTime;
};

// The daemon's periods and event sources. The agent runs with these values;
// a test build of the executable may shorten the periods, so that end-to-end
// tests need not wait a minute for a tick or 15 minutes for a forced refresh,
// or run without the watcher (ticks and signals alone).
struct DaemonSettings {
  std::chrono::nanoseconds tick = std::chrono::seconds(60);
  std::chrono::nanoseconds force = qos::kForcePeriod;
  bool watch = true;
};

// Writes the daemon's PID file: the PID in decimal, no newline, mode 0644.
// The name is never followed through a symbolic link and only a regular file
// is written: a link or FIFO planted at the path is refused, not written
// through.
errors::Error WritePidFile(const std::string& path);

// Runs the daemon until SIGTERM or SIGINT; returns the exit status.
int RunDaemon(const Options& opts, const BuildStamps& stamps, const DaemonSettings& settings = {});

// The whole executable: parses args (without the program name), serves -h,
// -v, -reload and the one-shot commands, or else runs the daemon. Returns
// the process exit status.
int Main(const std::string& program, const std::vector<std::string>& args, const BuildStamps& stamps,
         const DaemonSettings& settings = {});

}  // namespace app
