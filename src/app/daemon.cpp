#include "app/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/loop.h"
#include "app/watch.h"
#include "config/fileconfig/fileconfig.h"
#include "logger/logger.h"
#include "qos/qos.h"
#include "util/util.h"

namespace app {

namespace {

// The reconciliation context over the root context: the Engine client gives
// up its current call once the root is cancelled.
errors::Result<std::shared_ptr<qos::QosContext>> newContext(const task::Context& root, qdisc::Mode mode,
                                                            const Options& opts, const BuildStamps& stamps,
                                                            const DaemonSettings& settings) {
  auto qosCtx = qos::NewQosContext(mode, root, qos::AppliedLinesPathFor(opts.pid));
  if (!qosCtx) return qosCtx.error();
  (*qosCtx)->SetMetrics(opts.metrics, stamps.version);
  (*qosCtx)->SetForcePeriod(settings.force);
  return std::shared_ptr<qos::QosContext>(std::move(*qosCtx));
}

void notify(const std::string& state);

// One pass, whatever started it; what the service manager is told about a
// pass is told here, around it. A reload (SIGHUP) is begun and done in the
// manager's eyes, so that a reload returns once the request is applied.
errors::Error runPass(qos::QosContext& ctx, qos::PassTrigger trigger) {
  bool reload = trigger == qos::PassTrigger::Sighup;
  if (reload) notify(util::NotifyReloading());
  errors::Error err = ctx.Do(trigger);
  if (reload) notify("READY=1");
  return err;
}

// What the last pass worked on, for the watcher: its lines, its WAN-line
// namespaces and the files it reads.
WatchView viewOf(const qos::QosContext& ctx) {
  WatchView v;
  if (ctx.Config()) {
    for (const auto& l : ctx.Config()->Lines) v.Lines.insert(l.Line);
  }
  v.NetNSPids = ctx.NetNSPids();
  const std::string& request = config::fileconfig::RequestPath();
  if (!request.empty()) {
    v.Files.push_back(request);
    v.Files.push_back(request.substr(0, request.rfind('/') + 1) + config::fileconfig::kKeyFileName);
  }
  v.Files.push_back(util::kMultidialStatusPath);
  return v;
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
  util::UniqueFd closer(fd);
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

int RunDaemon(const Options& opts, const BuildStamps& stamps, const DaemonSettings& settings) {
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
  auto made = newContext(root, mode, opts, stamps, settings);
  // A stop during start-up ends what the context was waiting on; that is
  // an orderly stop, not a failure.
  if (!made && util::StopRequested()) {
    logger::Infof("recv SIGTERM/SIGINT, exit now");
    return 0;
  }
  if (!made) {
    logger::Errorf("new qos context failed, err:{}", made.error());
    return 1;
  }
  std::shared_ptr<qos::QosContext> ctx = std::move(*made);

  // Watching starts before the first pass: nothing that changes after the
  // pass has read it goes unseen.
  std::optional<Watcher> watcher;
  if (settings.watch) watcher.emplace();
  (void)runPass(*ctx, qos::PassTrigger::Start);
  notify("READY=1");
  Ticker ticker;
  if (auto err = ticker.Start(settings.tick))
    logger::Errorf("start ticker failed, err:{}", err);
  DaemonEvents events(signals, ticker, watcher ? &*watcher : nullptr, [&ctx] { return viewOf(*ctx); });
  // The first pass's end is taken like any other's: what changed during it,
  // and the WAN-line namespaces it found, can ask for the next.
  events.PassEnded();
  RunLoop(events, [&ctx](qos::PassTrigger trigger) { return runPass(*ctx, trigger); });

  notify("STOPPING=1");
  logger::Infof("recv SIGTERM/SIGINT, exit now");
  root.Cancel();
  return 0;
}

}  // namespace app
