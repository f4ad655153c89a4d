#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "qdisc/qdisc.h"

extern char** environ;

namespace qdisc {

namespace {

struct runResult {
  errors::Error err;
  std::string out;  // standard output and standard error together
};

// Runs argv (searched on PATH, no shell) in the calling thread's namespace
// and waits for it.
runResult run(const std::vector<std::string>& argv) {
  runResult r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.err = errors::Errno("pipe", errno);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  int rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    r.err = errors::Errno(fmt::format("exec: \"{}\"", argv[0]), rc);
    return r;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      r.err = errors::Errno("wait", errno);
      return r;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    r.err = errors::Errorf("exit status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    r.err = errors::Errorf("signal: {}", strsignal(WTERMSIG(status)));
  }
  return r;
}

}  // namespace

errors::Error clearnQdiscByTc(int pid, const std::string& line) {
  (void)pid;
  // The kernel checks the handle against the root it finds: a root that is
  // not the agent's stays.
  runResult r = run({"tc", "qdisc", "del", "dev", line, "root", "handle",
                     fmt::format("{:x}:", kRootHandle >> 16)});
  if (r.err) logger::Errorf("run tc qdisc del failed, line:{}, err:{}, out:{}", line, r.err, r.out);
  return r.err;
}

}  // namespace qdisc
