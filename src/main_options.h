#pragma once
// The command line of the qos executable: its options, the usage text and the
// option parser (one or two dashes, -name=value or -name value, booleans alone
// or =true/=false, parsing stops at the first argument that is not an option).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace app
