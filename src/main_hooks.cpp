#include "logger/logger.h"
#include "main_daemon.h"

namespace app {

// Stand-ins until the ptb probe and the reconciliation context are wired in:
// they do no work and say so in the log, so the loop around them can run.
DaemonHooks NewDaemonHooks() {
  DaemonHooks hooks;
  hooks.probe = [] { logger::Infof("ptb probe not built in, mode:none"); };
  hooks.newContext = [](const RootContext&) -> errors::Result<PassFn> {
    return PassFn([](bool force) {
      logger::Debugf("reconciliation pass not built in, force:{}", force);
      return errors::Error{};
    });
  };
  return hooks;
}

}  // namespace app
