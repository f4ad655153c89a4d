#include <memory>
#include <stop_token>

#include "logger/logger.h"
#include "main_daemon.h"
#include "qos/qos.h"

namespace app {

DaemonHooks NewDaemonHooks() {
  DaemonHooks hooks;
  hooks.probe = [] { (void)qos::ProbeKernel(); };
  hooks.newContext = [](const RootContext& root) -> errors::Result<PassFn> {
    task::Context ctx;
    // The Engine client gives up its current call once the root is cancelled.
    auto onCancel = std::make_shared<std::stop_callback<std::function<void()>>>(
        root.Token(), std::function<void()>([ctx] { ctx.Cancel(); }));
    auto qosCtx = qos::NewQosContext(ctx);
    if (!qosCtx) return qosCtx.error();
    std::shared_ptr<qos::QosContext> shared = std::move(*qosCtx);
    return PassFn([shared, onCancel](bool force) { return shared->Do(force); });
  };
  return hooks;
}

}  // namespace app
