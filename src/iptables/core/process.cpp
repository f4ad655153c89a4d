/*
 * Starts one child from an argument vector, collects what it writes and turns the way it ended
 * into a RunStatus. runProcess makes the pipes, lists the child's descriptor changes in a
 * SpawnActions, spawns, and hands the read ends to drain before waitChild collects the status.
 * Once a child has started, each return path goes through waitChild, even when reading failed. The
 * counter of started children is the only state kept between calls, and it is atomic so that
 * threads can run commands side by side.
 */
#include "iptables/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "iptables/core/unique_fd.h"

extern char** environ;

namespace iptables::core {

namespace {

std::atomic<uint64_t> processesStarted{0};

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

errors::Result<int> waitChild(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return errors::Errno("wait", errno);
  }
}

// Reads both pipes until each reports end of file, so a chatty child can
// never block on a full pipe that we are not reading.
errors::Error drain(detail::UniqueFd& outFd, std::string* out, detail::UniqueFd& errFd, std::string& err) {
  char buf[8192];
  while (outFd || errFd) {
    pollfd fds[2];
    nfds_t n = 0;
    // A finished stream gets no entry in fds, so these indexes tie each entry to its stream: once
    // standard output has ended, standard error sits in slot 0.
    int outSlot = -1, errSlot = -1;
    if (outFd) {
      outSlot = static_cast<int>(n);
      fds[n++] = pollfd{outFd.get(), POLLIN, 0};
    }
    if (errFd) {
      errSlot = static_cast<int>(n);
      fds[n++] = pollfd{errFd.get(), POLLIN, 0};
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return errors::Errno("poll", errno);
    }
    auto pump = [&](int slot, detail::UniqueFd& fd, std::string& sink) -> errors::Error {
      // Any event leads to a read, not just POLLIN: at end of file poll can report POLLHUP alone,
      // and it is the read returning 0 that closes the descriptor and lets the loop end.
      if (slot < 0 || fds[slot].revents == 0) return {};
      ssize_t got = read(fd.get(), buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return {};
        return errors::Errno("read", errno);
      }
      if (got == 0) {
        fd.reset();
        return {};
      }
      sink.append(buf, static_cast<size_t>(got));
      return {};
    };
    if (auto e = pump(outSlot, outFd, *out)) return e;
    if (auto e = pump(errSlot, errFd, err)) return e;
  }
  return {};
}

}  // namespace

uint64_t ProcessesStarted() { return processesStarted.load(std::memory_order_relaxed); }

namespace detail {

RunStatus runProcess(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return errors::New("exec: no command");
  const std::string& path = argv[0];

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return errors::Errno("pipe", errno);
  UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
  UniqueFd outRead, outWrite;
  if (out != nullptr) {
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return errors::Errno("pipe", errno);
    outRead.reset(outPipe[0]);
    outWrite.reset(outPipe[1]);
  }

  SpawnActions fa;
  if (!fa.ok()) return errors::New("exec: posix_spawn_file_actions_init failed");
  int rc = posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = out != nullptr ? posix_spawn_file_actions_adddup2(fa.get(), outWrite.get(), 1)
                        : posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order they were added, so both dup2 steps must precede the close from
  // 3 upwards, which would otherwise close their sources. The copies on 1 and 2 do not inherit
  // close-on-exec and so stay open in the new program.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa.get(), errWrite.get(), 2);
  // Descriptors the rest of the agent opened without close-on-exec stay ours.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  // The posix_spawn family returns the error number instead of setting errno, hence rc here and
  // after the spawn.
  if (rc != 0) return errors::Errno("exec: file actions", rc);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, path.c_str(), fa.get(), nullptr, args.data(), environ);
  if (rc != 0) return errors::Errno("fork/exec " + path, rc);
  processesStarted.fetch_add(1, std::memory_order_relaxed);

  // Our copies of the write ends must go, or the reads below never see EOF.
  errWrite.reset();
  outWrite.reset();

  std::string stderrText;
  std::string discard;
  // Without an out buffer outRead is empty and drain skips that stream; discard only gives the
  // reference a valid target.
  errors::Error readErr = drain(outRead, out != nullptr ? out : &discard, errRead, stderrText);
  // Closing the read ends lets a child still writing fail with EPIPE and end.
  outRead.reset();
  errRead.reset();

  auto status = waitChild(pid);
  if (!status) return status.error();
  // Checked only after the child is reaped, and ahead of its exit status, because the collected
  // output may be incomplete.
  if (readErr) return readErr;

  int st = *status;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
  ExitInfo exit;
  // A child killed by signal 9 gives signaled = true and code = 9, which ExitStatus() reports as
  // -1; one that exits with 2 gives code = 2.
  if (WIFSIGNALED(st)) {
    exit.signaled = true;
    exit.code = WTERMSIG(st);
  } else {
    exit.code = WEXITSTATUS(st);
  }
  return Error(exit, argv, std::move(stderrText));
}

}  // namespace detail

}  // namespace iptables::core
