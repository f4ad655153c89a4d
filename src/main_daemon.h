#pragma once
// The long-lived agent: start-up order, PID file, signal queue, ticker and the
// main loop. What a pass does is plugged in through DaemonHooks.

#include <functional>
#include <stop_token>
#include <string>

#include "errors/errors.h"
#include "main_options.h"

namespace app {

// The cancellable root of everything the daemon starts; cancelled when the
// main loop ends.
class RootContext {
 public:
  std::stop_token Token() const { return source_.get_token(); }
  bool Cancelled() const { return source_.stop_requested(); }
  void Cancel() { source_.request_stop(); }

 private:
  std::stop_source source_;
};

// One reconciliation pass; force runs it even when the request is unchanged.
// The returned error is not examined: a pass logs its own failures.
using PassFn = std::function<errors::Error(bool force)>;

struct DaemonHooks {
  // Probes the kernel for the ptb queueing discipline and logs the mode.
  std::function<void()> probe;
  // Builds the reconciliation context and returns the pass that uses it. An
  // error ends the daemon with status 1.
  std::function<errors::Result<PassFn>(const RootContext&)> newContext;
};

// The hooks the executable runs with (main_hooks.cpp).
DaemonHooks NewDaemonHooks();

struct BuildStamps {
  std::string version;
  std::string commit;
  std::string buildTime;
};

// Runs the daemon until SIGTERM or SIGINT; returns the exit status.
//
// For tests only, two environment settings shorten what a test would
// otherwise wait for: QOS_TEST_TICK_MS replaces the 60-second tick period
// (milliseconds), QOS_TEST_PASS_DELAY_MS makes every pass last that much
// longer so that signals can be sent while one runs.
int RunDaemon(const Options& opts, const BuildStamps& stamps, const DaemonHooks& hooks);

}  // namespace app
