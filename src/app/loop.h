#pragma once
// The daemon's main loop and what wakes it: the process's signals, queued so
// that none that matters is lost, and a monotonic ticker. The loop takes its
// events from an EventSource, so tests can drive it with their own.

#include <chrono>
#include <functional>
#include <optional>

#include "app/watch.h"
#include "errors/errors.h"
#include "qos/qos.h"

namespace app {

// One reconciliation pass; every trigger but Tick runs it even when the
// request is unchanged. The returned error is not examined: a pass logs its
// own failures.
using PassFn = std::function<errors::Error(qos::PassTrigger trigger)>;

enum class Event {
  Tick,        // the ticker fell due: an unforced pass
  Reload,      // SIGHUP: a forced pass
  DebugLevel,  // SIGUSR1: the log level becomes debug
  Stop,        // SIGTERM or SIGINT: the loop ends
  Change,      // something that concerns the agent changed: a full pass
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // Blocks until the next event.
  virtual Event Next() = 0;
  // Told after every pass.
  virtual void PassEnded() {}
};

// Serves events until Stop. Events are taken only between passes.
void RunLoop(EventSource& events, const PassFn& pass);

// Turns events that concern the agent into passes. The rule:
//  - the first event opens a window of kGather; every event until the pass
//    starts joins it, and the window's end starts one pass;
//  - events that arrive during a pass open the next window, so one pass
//    runs at a time and the last event is always followed by a whole pass
//    that starts after it;
//  - event passes draw on a budget of kBurst that refills by one every
//    kRefill: a storm (a flapping link) gives at most one pass per window
//    and at most kBurst + t / kRefill passes in any t, and then its final
//    pass once the budget allows.
class Coalescer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kGather{200};
  static constexpr int kBurst = 20;
  static constexpr std::chrono::seconds kRefill{2};

  explicit Coalescer(TimePoint now) : refilled_(now) {}
  // An event that concerns the agent.
  void Note(TimePoint now);
  // When the pending pass falls due; none when nothing is pending.
  std::optional<TimePoint> Due() const;
  // True when the pending pass is to run now (it is then no longer pending).
  bool Take(TimePoint now);

 private:
  void refill(TimePoint now);
  TimePoint nextToken() const;

  bool pending_ = false;
  TimePoint due_{};
  double tokens_ = kBurst;
  TimePoint refilled_;
};

// The signal queue. A stop (SIGTERM, SIGINT) is never lost and is served
// before anything else still pending. SIGHUPs are counted, up to
// kSignalRoom pending; those beyond that merge into the pending ones, whose
// last pass re-reads the request after all of them. A SIGHUP taken before
// the next arrives is always served on its own: three such SIGHUPs give
// three passes. SIGUSR1s merge (raising the level twice is raising it once).
class SignalQueue {
 public:
  static constexpr int kSignalRoom = 16;

  SignalQueue() = default;
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Installs the handlers for SIGTERM, SIGINT, SIGHUP and SIGUSR1. Only one
  // queue subscribes per process.
  errors::Error Subscribe();
  // Called by the handler on SIGTERM and SIGINT, at once, also in the middle
  // of a pass: the way to cancel what the pass waits for. It runs in the
  // signal handler, so it may do no more than an async-signal-safe call (an
  // atomic store). Null: none. The queue's destructor removes it.
  using StopHook = void (*)(void* arg);
  void OnStop(StopHook hook, void* arg);
  // Readable when a signal may be pending.
  int Fd() const { return readFd_; }
  // The most urgent pending signal's event; never blocks.
  std::optional<Event> Take();

 private:
  int readFd_ = -1;
};

// Expirations of a CLOCK_MONOTONIC timer, so that setting the wall clock
// never delays or hurries a tick. Expirations that fall due while a pass runs
// collapse into one.
class Ticker {
 public:
  Ticker() = default;
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // The first tick falls due one period from now.
  errors::Error Start(std::chrono::nanoseconds period);
  int Fd() const { return fd_; }
  // Consumes the pending expirations without blocking; true when there was one.
  bool Take();

 private:
  int fd_ = -1;
};

// The daemon's own events: signals first, then ticks, then changes that
// the watcher (if any) reports, coalesced. view tells the watcher, after
// each pass, what the pass worked on.
class DaemonEvents : public EventSource {
 public:
  DaemonEvents(SignalQueue& signals, Ticker& ticker, Watcher* watcher = nullptr,
               std::function<WatchView()> view = {})
      : signals_(signals),
        ticker_(ticker),
        watcher_(watcher),
        view_(std::move(view)),
        coalescer_(std::chrono::steady_clock::now()) {}
  Event Next() override;
  void PassEnded() override;

 private:
  SignalQueue& signals_;
  Ticker& ticker_;
  Watcher* watcher_;
  std::function<WatchView()> view_;
  Coalescer coalescer_;
};

}  // namespace app
