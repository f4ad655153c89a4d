#pragma once
// Runs a program as a whole process for the benchmarks that compare whole
// programs: optionally inside a network namespace (setns, then exec, the way
// `ip netns exec` does it), standard output thrown away; reports the wall
// time, the program's own CPU time and its peak resident memory.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct RunResult {
  bool ok = false;  // exited with status 0
  double ms = 0;
  long peakKib = 0;
  double cpuMs = 0;  // user and system time of the program
};

// argv[0] is an absolute path; nsPath empty runs in the caller's namespace.
inline RunResult run(const std::vector<std::string>& argv, const std::string& nsPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (!nsPath.empty()) {
      int fd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(126);
    }
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return {};
  auto end = std::chrono::steady_clock::now();
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          std::chrono::duration<double, std::milli>(end - start).count(), ru.ru_maxrss,
          ms(ru.ru_utime) + ms(ru.ru_stime)};
}

}  // namespace bench
