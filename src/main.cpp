#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "main_daemon.h"
#include "main_oneshot.h"
#include "main_options.h"
#include "qdisc/qdisc.h"
#include "stamps.h"
#include "util/util.h"

namespace app {

namespace {

// No PID file is this long.
constexpr size_t kMaxPidFile = 4096;

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A decimal integer with an optional sign, nothing else.
std::optional<long long> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

// Whether pid runs the same executable file as this process.
bool runsOurExecutable(pid_t pid) {
  struct stat self {
  }, other{};
  if (::stat("/proc/self/exe", &self) != 0) return false;
  std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  if (::stat(exe.c_str(), &other) != 0) return false;
  return self.st_dev == other.st_dev && self.st_ino == other.st_ino;
}

// SIGHUP to the daemon named by the PID file. Silent in every case. A PID
// file left behind by a crash may name an unrelated process by now: only a
// process running this same program is signalled. The process is pinned with
// a pidfd first so that the check and the signal concern the same process.
void reload(const std::string& pidPath) {
  // Opened without blocking and read only as a regular file: a FIFO or a
  // device named by -pid must not hang the command.
  auto text = util::ReadFileBounded(pidPath, kMaxPidFile, util::Links::Follow);
  if (!text) return;
  auto n = parseDecimal(trimSpace(*text));
  if (!n || *n <= 0 || *n > INT_MAX) return;
  pid_t pid = static_cast<pid_t>(*n);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno != ENOSYS) return;
  if (runsOurExecutable(pid)) {
    if (pidfd >= 0) {
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGHUP, nullptr, 0);
    } else {
      ::kill(pid, SIGHUP);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
}

void printUsage(const std::string& program) { std::fputs(Usage(program).c_str(), stderr); }

// Serves the options that end the process at once; nullopt means the process
// becomes the daemon.
std::optional<int> handleArgs(const Options& opts, const std::string& program) {
  if (opts.h) {
    printUsage(program);
    return 0;
  }
  if (opts.v) {
    std::printf("qos version %s, gitcommit %s, buildtime %s\n", stamps::kVersion, stamps::kGitCommit,
                stamps::kBuildTime);
    return 0;
  }
  if (opts.reload) {
    reload(opts.pid);
    return 0;
  }
  std::vector<std::string> lines = SplitLine(opts.line);
  if (opts.list) return runList(lines, opts.netns);
  if (opts.top) return runTop(lines, opts.netns, opts.interval);
  if (!opts.set.empty()) return runSet(lines, opts.netns, opts.set, opts.compat);
  if (opts.clear) return runClear(lines, opts.netns);
  return std::nullopt;
}

}  // namespace

}  // namespace app

int main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "qos";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  app::Options opts;
  app::ParseResult parsed = app::ParseOptions(args, &opts);
  if (parsed.status == app::ParseStatus::kHelp) {
    app::printUsage(program);
    return 0;
  }
  if (parsed.status == app::ParseStatus::kOk && !qdisc::ValidCompatKind(opts.compat)) {
    parsed.status = app::ParseStatus::kError;
    parsed.error = "invalid value \"" + opts.compat + "\" for flag -compat: must be tbf or htb";
  }
  if (parsed.status == app::ParseStatus::kError) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    app::printUsage(program);
    return 2;
  }
  if (auto status = app::handleArgs(opts, program)) return *status;
  return app::RunDaemon(opts, {stamps::kVersion, stamps::kGitCommit, stamps::kBuildTime});
}
