// What the executable does with its command line: -h, -v and -reload,
// then the one-shot commands, or else the daemon.
#include "app/app.h"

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

#include "app/oneshot.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace app {

namespace {

// No PID file is this long.
constexpr size_t kMaxPidFile = 4096;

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
  auto n = util::ParseDecimal<int64_t>(util::TrimSpace(*text), true);
  if (!n || *n <= 0 || *n > INT_MAX) return;
  pid_t pid = static_cast<pid_t>(*n);
  util::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd && errno != ENOSYS) return;
  if (!runsOurExecutable(pid)) return;
  if (pidfd) {
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGHUP, nullptr, 0);
  } else {
    ::kill(pid, SIGHUP);
  }
}

void printUsage(const std::string& program) { std::fputs(Usage(program).c_str(), stderr); }

// Serves the options that end the process at once; nullopt means the process
// becomes the daemon.
std::optional<int> handleArgs(const Options& opts, const std::string& program, const BuildStamps& stamps) {
  if (opts.h) {
    printUsage(program);
    return 0;
  }
  if (opts.v) {
    std::printf("qos version %s, gitcommit %s, buildtime %s\n", stamps.version.c_str(), stamps.commit.c_str(),
                stamps.buildTime.c_str());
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

int Main(const std::string& program, const std::vector<std::string>& args, const BuildStamps& stamps,
         const DaemonSettings& settings) {
  Options opts;
  ParseResult parsed = ParseOptions(args, &opts);
  if (parsed.status == ParseStatus::kHelp) {
    printUsage(program);
    return 0;
  }
  if (parsed.status == ParseStatus::kOk && !qdisc::ValidCompatKind(opts.compat)) {
    parsed.status = ParseStatus::kError;
    parsed.error = "invalid value \"" + opts.compat + "\" for flag -compat: must be tbf or htb";
  }
  if (parsed.status == ParseStatus::kError) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    printUsage(program);
    return 2;
  }
  if (auto status = handleArgs(opts, program, stamps)) return *status;
  return RunDaemon(opts, stamps, settings);
}

}  // namespace app
