#include "main_daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "logger/logger.h"
#include "main_loop.h"
#include "qos/qos.h"
#include "util/util.h"

namespace app {

namespace {

constexpr std::chrono::seconds kTickPeriod{60};

// A period in milliseconds from the environment, read only by a test build
// of the executable (QOS_TEST_BUILD), so that end-to-end tests need not wait
// a minute for a tick or 15 minutes for a forced refresh; the agent itself
// always ticks every 60 seconds and refreshes every 15 minutes.
std::chrono::nanoseconds testPeriod([[maybe_unused]] const char* name, std::chrono::nanoseconds period) {
#ifdef QOS_TEST_BUILD
  if (const char* v = std::getenv(name)) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (*v != '\0' && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return period;
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The reconciliation pass over the root context: the Engine client gives up
// its current call once the root is cancelled.
errors::Result<PassFn> newPass(const task::Context& root, qdisc::Mode mode, const Options& opts,
                               const BuildStamps& stamps) {
  auto qosCtx = qos::NewQosContext(mode, root, qos::AppliedLinesPathFor(opts.pid));
  if (!qosCtx) return qosCtx.error();
  (*qosCtx)->SetMetrics(opts.metrics, stamps.version);
  (*qosCtx)->SetForcePeriod(testPeriod("QOS_TEST_FORCE_MS", qos::kForcePeriod));
  std::shared_ptr<qos::QosContext> shared = std::move(*qosCtx);
  return PassFn([shared](bool force) { return shared->Do(force); });
}

// SIGTERM and SIGINT cancel the root at once, so that a pass waiting on the
// Engine stops waiting; the loop ends after that pass.
void cancelRoot(void* root) { static_cast<const task::Context*>(root)->Cancel(); }

void notify(const std::string& state) {
  if (auto err = util::Notify(state)) logger::Errorf("notify service manager failed, err:{}", err);
}

}  // namespace

errors::Error WritePidFile(const std::string& path) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return errors::Errno("open " + path, errno);
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errors::Errno("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return errors::Errorf("open {}: not a regular file", path);
  if (::ftruncate(fd, 0) != 0) return errors::Errno("truncate " + path, errno);
  std::string text = std::to_string(::getpid());
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return errors::Errno("write " + path, errno);
  }
  if (::fchmod(fd, 0644) != 0) return errors::Errno("chmod " + path, errno);
  return {};
}

int RunDaemon(const Options& opts, const BuildStamps& stamps) {
  logger::LogInit(true, opts.level, opts.log);
  logger::Infof("qos version {}, gitcommit {}, buildtime {}", stamps.version, stamps.commit,
                stamps.buildTime);
  logger::Infof("qos pid {}", ::getpid());

  // The signals are taken over before the PID file names this process: a
  // reload sent as soon as the file appears must not end the daemon through
  // SIGHUP's default action. What arrives now is served once the loop runs.
  SignalQueue signals;
  if (auto err = signals.Subscribe()) {
    logger::Errorf("subscribe signals failed, err:{}", err);
    return 1;
  }
  if (auto err = WritePidFile(opts.pid)) logger::Errorf("write pid file failed, err:{}", err);

  qdisc::Mode mode = qos::ProbeKernel(opts.compat);
  // The cancellable root of everything that follows.
  task::Context root;
  signals.OnStop(&cancelRoot, &root);
  struct Unhook {
    SignalQueue& s;
    ~Unhook() { s.OnStop(nullptr, nullptr); }
  } unhook{signals};
  auto pass = newPass(root, mode, opts, stamps);
  // A stop during start-up ends what the context was waiting on; that is
  // an orderly stop, not a failure.
  if (!pass && util::StopRequested()) {
    logger::Infof("recv SIGTERM/SIGINT, exit now");
    return 0;
  }
  if (!pass) {
    logger::Errorf("new qos context failed, err:{}", pass.error());
    return 1;
  }

  (void)(*pass)(true);
  notify("READY=1");
  // The loop's only forced pass is the reload one (SIGHUP): the service
  // manager learns when it begins and when it is done, so that a reload
  // returns once the request has been applied.
  PassFn served = [&pass](bool force) {
    if (force) notify(util::NotifyReloading());
    auto err = (*pass)(force);
    if (force) notify("READY=1");
    return err;
  };
  Ticker ticker;
  if (auto err = ticker.Start(testPeriod("QOS_TEST_TICK_MS", kTickPeriod)))
    logger::Errorf("start ticker failed, err:{}", err);
  DaemonEvents events(signals, ticker);
  RunLoop(events, served);

  notify("STOPPING=1");
  logger::Infof("recv SIGTERM/SIGINT, exit now");
  root.Cancel();
  return 0;
}

}  // namespace app
