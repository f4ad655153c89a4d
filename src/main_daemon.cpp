#include "main_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "logger/logger.h"

namespace app {

namespace {

constexpr int kSignalRoom = 16;
constexpr int64_t kTickNanos = 60'000'000'000;

// The signal queue. Every delivery of a subscribed signal becomes one byte in
// a pipe, up to kSignalRoom waiting; the loop reads them one at a time. The
// handler runs for each delivery, also while a pass is running, so signals
// that arrive during a pass are counted one by one instead of merging into a
// single pending signal in the kernel.
class SignalQueue {
 public:
  bool Subscribe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readFd_ = fds[0];
    writeFd_.store(fds[1]);
    struct sigaction sa {};
    sa.sa_handler = &SignalQueue::onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NODEFER;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return true;
  }

  int Fd() const { return readFd_; }

  // The next queued signal, or 0 when none is waiting.
  int Next() {
    unsigned char b = 0;
    for (;;) {
      ssize_t n = ::read(readFd_, &b, 1);
      if (n == 1) {
        pending_.fetch_sub(1);
        return b;
      }
      if (n < 0 && errno == EINTR) continue;
      return 0;
    }
  }

 private:
  static void onSignal(int sig) {
    int saved = errno;
    if (pending_.fetch_add(1) < kSignalRoom) {
      unsigned char b = static_cast<unsigned char>(sig);
      if (::write(writeFd_.load(), &b, 1) != 1) pending_.fetch_sub(1);
    } else {
      // the queue is full: like the kernel, drop this one
      pending_.fetch_sub(1);
    }
    errno = saved;
  }

  int readFd_ = -1;
  static std::atomic<int> writeFd_;
  static std::atomic<int> pending_;
};

std::atomic<int> SignalQueue::writeFd_{-1};
std::atomic<int> SignalQueue::pending_{0};

// The ticker: a monotonic timer whose expirations while a pass runs collapse
// into one pending tick.
class Ticker {
 public:
  ~Ticker() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Start(int64_t periodNanos) {
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd_ < 0) return false;
    struct itimerspec its {};
    its.it_interval.tv_sec = periodNanos / 1'000'000'000;
    its.it_interval.tv_nsec = periodNanos % 1'000'000'000;
    its.it_value = its.it_interval;
    return ::timerfd_settime(fd_, 0, &its, nullptr) == 0;
  }
  int Fd() const { return fd_; }
  // Consumes the pending expirations; true when there was at least one.
  bool Take() {
    uint64_t n = 0;
    return ::read(fd_, &n, sizeof n) == sizeof n && n > 0;
  }

 private:
  int fd_ = -1;
};

int64_t testMillis(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  long long ms = std::strtoll(v, &end, 10);
  if (*end != '\0' || ms <= 0) return 0;
  return ms;
}

// The PID in decimal, no newline, mode 0644. Failures are ignored.
void writePidFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = std::to_string(::getpid());
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::fchmod(fd, 0644);
  ::close(fd);
}

}  // namespace

int RunDaemon(const Options& opts, const BuildStamps& stamps, const DaemonHooks& hooks) {
  logger::LogInit(true, opts.level, opts.log);
  logger::Infof("qos version {}, gitcommit {}, buildtime {}", stamps.version, stamps.commit,
                stamps.buildTime);
  logger::Infof("qos pid {}", ::getpid());

  // The signals are taken over before the PID file names this process: a
  // reload sent as soon as the file appears must not end the daemon through
  // SIGHUP's default action. What arrives now is served once the loop runs.
  SignalQueue signals;
  if (!signals.Subscribe()) {
    logger::Errorf("subscribe signals failed, err:{}", errors::Errno("pipe2", errno));
    return 1;
  }
  writePidFile(opts.pid);

  if (hooks.probe) hooks.probe();
  RootContext root;

  auto pass = hooks.newContext ? hooks.newContext(root) : errors::Result<PassFn>(PassFn());
  if (!pass.has_value()) {
    logger::Errorf("new qos context failed, err:{}", pass.error());
    return 1;
  }
  const auto passDelay = std::chrono::milliseconds(testMillis("QOS_TEST_PASS_DELAY_MS"));
  auto runPass = [&](bool force) {
    if (*pass) {
      errors::Error ignored = (*pass)(force);
      (void)ignored;
    }
    if (passDelay.count() > 0) std::this_thread::sleep_for(passDelay);
  };

  runPass(true);
  Ticker ticker;
  int64_t tickMs = testMillis("QOS_TEST_TICK_MS");
  if (!ticker.Start(tickMs > 0 ? tickMs * 1'000'000 : kTickNanos)) {
    logger::Errorf("start ticker failed, err:{}", errors::Errno("timerfd", errno));
  }

  for (bool running = true; running;) {
    struct pollfd fds[2] = {{signals.Fd(), POLLIN, 0}, {ticker.Fd(), POLLIN, 0}};
    int n = ::poll(fds, ticker.Fd() >= 0 ? 2 : 1, -1);
    if (n < 0) continue;  // EINTR: a signal was queued
    if (fds[0].revents & POLLIN) {
      switch (signals.Next()) {
        case SIGHUP:
          logger::Infof("recv SIGHUP, reflush qos now");
          runPass(true);
          break;
        case SIGUSR1:
          logger::Infof("recv SIGUSR1, set the log level to debug");
          logger::logLevel.store(logger::getLevel("debug"));
          break;
        case SIGTERM:
        case SIGINT:
          running = false;
          break;
        default:
          break;
      }
      continue;
    }
    if ((fds[1].revents & POLLIN) && ticker.Take()) runPass(false);
  }

  logger::Infof("recv SIGTERM/SIGINT, exit now");
  root.Cancel();
  return 0;
}

}  // namespace app
