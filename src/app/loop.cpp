/*
 * Turns signals, timer ticks and watched changes into one stream of events and runs a pass for
 * those that ask for it, one at a time. Signal handlers record what arrived in atomics and write a
 * byte to a pipe, which the loop polls beside the timer and the watcher's descriptors. Changes go
 * through a token bucket that gathers them and limits how often they start a pass. The handler
 * state is global to the process, so one SignalQueue can be live at a time.
 */
#include "app/loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "logger/logger.h"
#include "util/util.h"

namespace app {

namespace {

// What the handler leaves for the loop. Plain lock-free atomics: the handler
// may run on any thread, also while the loop reads them.
std::atomic<bool> stopPending{false};
std::atomic<bool> debugPending{false};
std::atomic<int> reloadsPending{0};
std::atomic<int> wakeFd{-1};
std::atomic<SignalQueue::StopHook> stopHook{nullptr};
std::atomic<void*> stopHookArg{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<void*>::is_always_lock_free && std::atomic<SignalQueue::StopHook>::is_always_lock_free);

void onSignal(int sig) {
  int saved = errno;
  switch (sig) {
    case SIGTERM:
    case SIGINT: {
      stopPending.store(true);
      if (SignalQueue::StopHook hook = stopHook.load()) hook(stopHookArg.load());
      // Whatever the pass waits on (a child, the Engine) gives up at once.
      util::RequestStop();
      break;
    }
    case SIGUSR1:
      debugPending.store(true);
      break;
    case SIGHUP: {
      int n = reloadsPending.load();
      // The count stops at kSignalRoom. A failed exchange reloads n, so the bound is checked again
      // against the fresh value.
      while (n < SignalQueue::kSignalRoom && !reloadsPending.compare_exchange_weak(n, n + 1)) {
      }
      break;
    }
    default:
      break;
  }
  // Wakes the loop. When the pipe is full the loop is awake already.
  unsigned char b = 1;
  ssize_t n = ::write(wakeFd.load(), &b, 1);
  (void)n;
  errno = saved;
}

}  // namespace

// Returns only on Stop. A pass's error is dropped here, so a failed pass does not end the loop.
void RunLoop(EventSource& events, const PassFn& pass) {
  for (;;) {
    switch (events.Next()) {
      case Event::Stop:
        return;
      case Event::Reload:
        logger::Infof("recv SIGHUP, reflush qos now");
        (void)pass(qos::PassTrigger::Sighup);
        events.PassEnded();
        break;
      case Event::DebugLevel:
        logger::Infof("recv SIGUSR1, set the log level to debug");
        logger::logLevel.store(logger::getLevel("debug"));
        break;
      case Event::Tick:
        (void)pass(qos::PassTrigger::Tick);
        events.PassEnded();
        break;
      case Event::Change:
        (void)pass(qos::PassTrigger::Event);
        events.PassEnded();
        break;
    }
  }
}

void Coalescer::refill(TimePoint now) {
  if (now <= refilled_) return;
  tokens_ = std::min<double>(kBurst, tokens_ + std::chrono::duration<double>(now - refilled_) /
                                                   std::chrono::duration<double>(kRefill));
  refilled_ = now;
}

// With 0.25 tokens left, the next whole one comes three quarters of kRefill after refilled_. Both
// callers refill first, so that tokens_ is current.
Coalescer::TimePoint Coalescer::nextToken() const {
  if (tokens_ >= 1) return refilled_;
  auto wait = std::chrono::duration<double>(kRefill) * (1 - tokens_);
  return refilled_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
}

// The first note fixes the due time and later ones leave it alone, so a steady stream of changes
// cannot keep putting the pass off.
void Coalescer::Note(TimePoint now) {
  if (pending_) return;
  pending_ = true;
  refill(now);
  due_ = std::max(now + kGather, nextToken());
}

std::optional<Coalescer::TimePoint> Coalescer::Due() const {
  if (!pending_) return std::nullopt;
  return due_;
}

bool Coalescer::Take(TimePoint now) {
  if (!pending_ || now < due_) return false;
  refill(now);
  // Rounding in nextToken can put due_ just short of a whole token; the change then stays pending
  // with a new due time.
  if (tokens_ < 1) {
    due_ = nextToken();
    return false;
  }
  tokens_ -= 1;
  pending_ = false;
  return true;
}

SignalQueue::~SignalQueue() {
  // The handlers stay installed; without a queue their write goes nowhere.
  stopHook.store(nullptr);
  // Swapped out before the close, so that a signal handled later does not write to a descriptor
  // number already reused.
  int w = wakeFd.exchange(-1);
  if (w >= 0) ::close(w);
  if (readFd_ >= 0) ::close(readFd_);
}

errors::Error SignalQueue::Subscribe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errors::Errno("pipe2", errno);
  readFd_ = fds[0];
  stopPending.store(false);
  debugPending.store(false);
  reloadsPending.store(0);
  wakeFd.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  // poll is not restarted even with SA_RESTART, so a signal still interrupts the loop's wait.
  sa.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    if (::sigaction(sig, &sa, nullptr) != 0) return errors::Errno("sigaction", errno);
    sigaddset(&set, sig);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return {};
}

// The old hook is taken down before the argument changes: a handler that starts midway finds no
// hook rather than one with the wrong argument.
void SignalQueue::OnStop(StopHook hook, void* arg) {
  stopHook.store(nullptr);
  stopHookArg.store(arg);
  stopHook.store(hook);
}

// Stop stays set and wins over the rest. Several SIGUSR1 merge into one event, while reloads are
// handed out one per call; those left after the pipe is drained are still found, because Next
// calls this before it polls.
std::optional<Event> SignalQueue::Take() {
  // Drained before the flags are read: a signal whose flag is missed here
  // writes its byte afterwards and wakes the loop again.
  unsigned char buf[64];
  while (::read(readFd_, buf, sizeof buf) > 0) {
  }
  if (stopPending.load()) return Event::Stop;
  if (debugPending.exchange(false)) return Event::DebugLevel;
  int n = reloadsPending.load();
  while (n > 0) {
    if (reloadsPending.compare_exchange_weak(n, n - 1)) return Event::Reload;
  }
  return std::nullopt;
}

Ticker::~Ticker() {
  if (fd_ >= 0) ::close(fd_);
}

errors::Error Ticker::Start(std::chrono::nanoseconds period) {
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd_ < 0) return errors::Errno("timerfd", errno);
  struct itimerspec its {};
  its.it_interval.tv_sec = period.count() / 1'000'000'000;
  its.it_interval.tv_nsec = period.count() % 1'000'000'000;
  its.it_value = its.it_interval;
  if (::timerfd_settime(fd_, 0, &its, nullptr) != 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    return errors::Errno("timerfd", e);
  }
  return {};
}

// The read returns and resets the number of expirations, so ticks missed during a long pass merge:
// with a 60 s period, a 200 s pass leaves a count of 3 and yields one Tick.
bool Ticker::Take() {
  if (fd_ < 0) return false;
  uint64_t n = 0;
  return ::read(fd_, &n, sizeof n) == sizeof n && n > 0;
}

void DaemonEvents::PassEnded() {
  if (!watcher_) return;
  if (watcher_->Update(view_ ? view_() : WatchView{})) coalescer_.Note(std::chrono::steady_clock::now());
}

Event DaemonEvents::Next() {
  using std::chrono::steady_clock;
  for (;;) {
    if (auto e = signals_.Take()) return *e;
    if (ticker_.Take()) return Event::Tick;
    auto now = steady_clock::now();
    if (coalescer_.Take(now)) return Event::Change;

    std::vector<struct pollfd> fds = {{signals_.Fd(), POLLIN, 0}};
    if (ticker_.Fd() >= 0) fds.push_back({ticker_.Fd(), POLLIN, 0});
    const size_t watched = fds.size();
    steady_clock::time_point wake = steady_clock::time_point::max();
    if (watcher_) {
      for (int fd : watcher_->Fds()) fds.push_back({fd, POLLIN, 0});
      wake = watcher_->Due();
    }
    if (auto due = coalescer_.Due()) wake = std::min(wake, *due);
    int timeout = -1;
    if (wake != steady_clock::time_point::max()) {
      // Rounded up, since 1.2 ms cut to 1 would end the poll before the due time. An overdue wake
      // gives 0, and the one-hour cap only costs another turn of the loop.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 3'600'000));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);  // EINTR: a signal arrived, look again
    if (!watcher_) continue;
    bool watcherReady = false;
    for (size_t i = watched; i < fds.size() && ready > 0; ++i) watcherReady = watcherReady || fds[i].revents != 0;
    now = steady_clock::now();
    // The watcher is also served when its own due time passes with no descriptor ready.
    if ((watcherReady || now >= watcher_->Due()) && watcher_->Serve(now)) coalescer_.Note(now);
  }
}

}  // namespace app
