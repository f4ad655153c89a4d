#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "util/util.h"

extern char** environ;

namespace util {

const errors::Error ErrStopRequested = errors::Sentinel("stop requested");
const errors::Error ErrTimeLimit = errors::Sentinel("time limit exceeded");

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

using Clock = std::chrono::steady_clock;
// How often a wait looks at the stop request.
constexpr std::chrono::milliseconds kStopPoll{50};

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

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&a_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&a_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_{};
  bool ok_ = false;
};

// The child and whatever it started: it leads a process group of its own,
// so a kill reaches the helpers it forked too. Reaped on every path.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      kill();
      (void)reap(true);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill() const {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  // The wait status once the child has ended; nullopt while it runs (block false).
  std::optional<int> reap(bool block) {
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (r == 0) return std::nullopt;
      if (errno == EINTR) continue;
      // Not ours any more (someone reaped it): treat as ended.
      pid_ = -1;
      return 0;
    }
  }

 private:
  pid_t pid_;
};

// Why the wait ends early: a stop request, or the time limit.
errors::Error cutShort(Clock::time_point deadline, const std::string& path,
                       std::chrono::milliseconds limit) {
  if (StopRequested()) return errors::Wrap(ErrStopRequested, path);
  if (Clock::now() >= deadline) {
    return errors::Wrapf(ErrTimeLimit, "{}: killed after {} ms", path, limit.count());
  }
  return {};
}

int pollTimeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left < std::chrono::milliseconds(0)) return 0;
  return static_cast<int>(std::min(left, kStopPoll).count()) + 1;
}

}  // namespace

void RequestStop() { stopRequested.store(true); }
bool StopRequested() { return stopRequested.load(); }

errors::Result<ChildResult> RunChild(const std::vector<std::string>& argv, const ChildOptions& opts) {
  if (argv.empty()) return errors::New("exec: no command");
  const std::string& path = argv[0];
  if (StopRequested()) return errors::Wrap(ErrStopRequested, path);

  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return errors::Errno("pipe", errno);
  UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return errors::Errno("pipe", errno);
  UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);

  SpawnActions fa;
  SpawnAttr attr;
  if (!fa.ok() || !attr.ok()) return errors::New("exec: posix_spawn set-up failed");
  // Standard input is a memory file holding the whole input, so nothing has
  // to keep feeding a pipe while the child runs.
  UniqueFd in;
  if (!opts.input.empty()) {
    in.reset(::memfd_create("stdin", MFD_CLOEXEC));
    if (!in) return errors::Errno("memfd_create", errno);
    size_t done = 0;
    while (done < opts.input.size()) {
      ssize_t n = ::write(in.get(), opts.input.data() + done, opts.input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::Errno("write", errno);
      done += static_cast<size_t>(n);
    }
    if (::lseek(in.get(), 0, SEEK_SET) != 0) return errors::Errno("lseek", errno);
  }
  int rc = in ? posix_spawn_file_actions_adddup2(fa.get(), in.get(), 0)
              : posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa.get(), outWrite.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa.get(), opts.mergeStderr ? outWrite.get() : errWrite.get(), 2);
  // Descriptors the rest of the agent opened without close-on-exec stay ours.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  if (rc == 0) rc = posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP);
  if (rc != 0) return errors::Errno("exec: spawn attributes", rc);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  rc = opts.searchPath ? posix_spawnp(&pid, path.c_str(), fa.get(), attr.get(), args.data(), environ)
                       : posix_spawn(&pid, path.c_str(), fa.get(), attr.get(), args.data(), environ);
  if (rc != 0) return errors::Errno("fork/exec " + path, rc);
  Child child(pid);
  Clock::time_point deadline = Clock::now() + opts.limit;

  // Our copies of the write ends must go, or the reads below never see EOF.
  errWrite.reset();
  outWrite.reset();

  ChildResult res;
  char buf[8192];
  // Both pipes are read until each reports end of file, so a chatty child
  // never blocks on a full pipe.
  while (outRead || errRead) {
    if (auto err = cutShort(deadline, path, opts.limit)) return err;  // ~Child kills and reaps
    pollfd fds[2];
    nfds_t n = 0;
    UniqueFd* owners[2];
    std::string* sinks[2];
    if (outRead) {
      owners[n] = &outRead;
      sinks[n] = &res.Out;
      fds[n++] = pollfd{outRead.get(), POLLIN, 0};
    }
    if (errRead) {
      owners[n] = &errRead;
      sinks[n] = &res.Err;
      fds[n++] = pollfd{errRead.get(), POLLIN, 0};
    }
    int ready = ::poll(fds, n, pollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errors::Errno("poll", errno);
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errors::Errno("read", errno);
      }
      if (got == 0) {
        owners[i]->reset();
        continue;
      }
      if (sinks[i]->size() < opts.maxOutput) sinks[i]->append(buf, static_cast<size_t>(got));
    }
  }
  // A child may close its output and still not end.
  for (;;) {
    if (auto status = child.reap(false)) {
      res.Status = *status;
      return res;
    }
    if (auto err = cutShort(deadline, path, opts.limit)) return err;
    ::poll(nullptr, 0, pollTimeout(deadline));
  }
}

}  // namespace util
