#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "config/fileconfig/fileconfig.h"
#include "logger/logger.h"
#include "ns/ns.h"
#include "qos/qos.h"
#include "util/util.h"

namespace qos {

namespace {

errors::Result<std::string> readLink(const std::string& path) {
  char buf[PATH_MAX];
  // readlink does not terminate the text, so the string is built from the returned length. A
  // target longer than the buffer would be cut without an error.
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return errors::Errno("readlink " + path, errno);
  return std::string(buf, static_cast<size_t>(n));
}

// The inode of the calling thread's network namespace; -1 when unreadable.
int64_t readHostNetNSInode() {
  // The path goes through the thread's own entry because a network namespace belongs to a thread;
  // the process-wide entry shows that of the main thread.
  auto link = readLink(fmt::format("/proc/{}/task/{}/ns/net", ::getpid(), ::syscall(SYS_gettid)));
  if (!link) return -1;
  auto inode = detail::parseNetNSLink(*link);
  if (!inode) return -1;
  logger::Debugf("host netns inode is {}", *inode);
  return *inode;
}

// Two absent configurations count as equal, so a missing request with nothing remembered does not
// start a pass each time. Otherwise the raw contents decide, not the parsed fields.
bool sameRaw(const std::optional<config::QosConfig>& a, const errors::Result<config::QosConfig>& b) {
  if (!a && !b) return true;
  return a && b && a->Raw == b->Raw;
}

}  // namespace

namespace detail {

std::vector<int64_t> distinctNamespaces(const std::vector<std::pair<int64_t, std::optional<uint64_t>>>& pids,
                                        int64_t hostInode, std::map<int64_t, int64_t>& remap) {
  std::vector<int64_t> out;
  std::map<uint64_t, int64_t> byInode;
  for (const auto& [pid, inode] : pids) {
    if (pid <= 0 || !inode) continue;
    if (hostInode >= 0 && *inode == static_cast<uint64_t>(hostInode)) {
      remap[pid] = 0;
      continue;
    }
    auto [it, fresh] = byInode.emplace(*inode, pid);
    if (!fresh) {
      if (it->second != pid) remap[pid] = it->second;
      continue;
    }
    out.push_back(pid);
  }
  return out;
}

std::optional<int64_t> parseNetNSLink(const std::string& text, bool* malformed) {
  if (malformed) *malformed = false;
  if (text.size() <= 4 || text.rfind("net:[", 0) != 0 || text.back() != ']') return std::nullopt;
  std::string digits = text.substr(5, text.size() - 6);
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
    if (malformed) *malformed = true;
    return std::nullopt;
  }
  std::optional<int64_t> v = util::ParseDecimal<int64_t>(digits);
  if (!v && malformed) *malformed = true;
  return v;
}

}  // namespace detail

qdisc::Mode ProbeKernel(const std::string& compatKind) {
  std::vector<qdisc::ProbeNote> notes;
  qdisc::Mode mode = qdisc::checkPtb(compatKind, &notes);
  logger::Infof("compatible mode {}, qdisc kind:{}, classful:{}", qdisc::IsCompatible(mode), qdisc::KindOf(mode),
                qdisc::IsClassful(mode));
  qdisc::LogProbeNotes(notes);
  return mode;
}

QosContext::QosContext(qdisc::Mode mode, task::Context ctx, iptables::IptablesContext iptCtx, task::TaskContext taskCtx,
                       int64_t hostNetNSInode, std::string appliedLinesPath)
    : mode(mode),
      ctx(std::move(ctx)),
      iptCtx(std::move(iptCtx)),
      taskCtx(std::move(taskCtx)),
      hostNetNSInode(hostNetNSInode),
      appliedLinesPath(std::move(appliedLinesPath)) {
  if (this->appliedLinesPath.empty()) return;
  auto lines = detail::readAppliedLines(this->appliedLinesPath);
  if (!lines) {
    if (!errors::IsNotExist(lines.error())) logger::Warnf("read applied lines failed, err:{}", lines.error());
    return;
  }
  logger::Debugf("applied lines of the previous run: {}", lines->size());
  config::QosConfig previous;
  previous.Lines = std::move(*lines);
  config = std::move(previous);
  restored = true;
}

errors::Result<std::unique_ptr<QosContext>> NewQosContext(qdisc::Mode mode, task::Context ctx,
                                                          std::string appliedLinesPath) {
  if (auto err = config::fileconfig::Init()) {
    logger::Errorf("init fileconfig failed, err:{}", err);
    return err;
  }
  auto ipt = iptables::NewIptablesContext();
  if (!ipt) {
    logger::Errorf("new iptables context failed, err:{}", ipt.error());
    return ipt.error();
  }
  return std::make_unique<QosContext>(mode, ctx, std::move(*ipt), task::NewTaskContext(ctx), readHostNetNSInode(),
                                      std::move(appliedLinesPath));
}

errors::Error QosContext::Do(bool force) {
  if (!force) return Do(PassTrigger::Tick);
  return Do(passed ? PassTrigger::Sighup : PassTrigger::Start);
}

errors::Error QosContext::Do(PassTrigger trigger) {
  errors::Error err = decideAndPass(trigger);
  // Also when no pass ran: the counters are read on every tick.
  writeMetrics();
  return err;
}

errors::Error QosContext::decideAndPass(PassTrigger trigger) {
  auto cfg = config::fileconfig::GetRequestConfig();
  if (!cfg) {
    errors::Error err = cfg.error();
    if (!errors::IsNotExist(err) && !errors::Is(err, errors::ErrQosConfigEmpty)) {
      logger::Errorf("get qos config failed, err:{}", err);
      countError("request");
      return err;
    }
    logger::Debugf("qos config not found");
  }
  TimePoint now = Clock::now();
  if (trigger == PassTrigger::Tick && sameRaw(config, cfg)) {
    if (now < lastDoTs + forcePeriod) {
      logger::Debugf("configs are same, ignore to do");
      return {};
    }
    trigger = PassTrigger::Refresh;
  }
  logger::Debugf("do qos now");
  logger::Debugf("pass trigger:{}", TriggerName(trigger));
  lastDoTs = now;
  passed = true;
  ++passes[static_cast<size_t>(trigger)];
  errors::Error err = cfg ? doPass(*cfg) : doPass(std::nullopt);
  lastPassSeconds = std::chrono::duration<double>(Clock::now() - now).count();
  return err;
}

// Every wait of a pass has its limit, so a pass ends within
//   60 s (container listing) + 15 s per container inspected
//   + 45 s per Docker-in-Docker container (exec create 15 s, run 30 s)
//   + 30 s per iptables command (--wait 5, killed at 30 s)
//   + 10 s per tc command,
// and netlink requests, which the kernel answers at once. A stop request
// (SIGTERM) ends any of these waits within about a second, and the pass
// then changes nothing more.
errors::Error QosContext::doPass(const std::optional<config::QosConfig>& request) {
  bool classful = qdisc::IsClassful(mode);
  auto found = taskCtx.GetTasks(classful, qdisc::IsHtb(mode));
  if (!found) {
    logger::Errorf("get tasks failed, err:{}", found.error());
    countError("tasks");
    return found.error();
  }
  // Stopping: what the Engine did not answer is no view to act on.
  if (ctx.Cancelled() || util::StopRequested()) {
    logger::Infof("pass cancelled, stage:tasks");
    return {};
  }
  task::TaskList& tasks = found->Tasks;
  const std::vector<int64_t> pids = wanNamespaces(*found);
  lastPids = pids;
  if (tasks.empty()) logger::Debugf("no task found");
  if (restored) resolveRestoredLines(pids);

  std::optional<config::QosConfig> cfg = request;
  std::vector<errors::Error> lineErrs;
  if (cfg) {
    getLineIfIndex(*cfg, pids, &lineErrs);
    // The table's names are escaped already; an encrypted request's only
    // at debug level.
    logger::logAt(cfg->Encrypted ? logger::kDebug : logger::kInfo, "qos config is \n{}",
                  logger::Verbatim{cfg->String()});
  }
  std::vector<qdisc::Qdisc> qdiscs;
  if (auto got = getLineQdiscs(pids)) qdiscs = std::move(*got);
  for (size_t i = 0; i < qdiscs.size(); ++i) {
    logger::Debugf("qdisc[{}] netns:{}, index:{}, kind:{}", i, qdiscs[i].NetNSPid, qdiscs[i].IfIndex,
                   qdiscs[i].Kind);
  }
  if (classful && cfg) sampleStatistics(*cfg);

  if (!cfg) {
    lineStates.clear();
    clearAllLines();
    config::fileconfig::CleanStatus();
    return {};
  }
  applyLines(*cfg, qdiscs, lineErrs);
  clearLeftLines(*cfg);
  // An htb root knows only classes of its own major number: there the
  // groups name the priority classes themselves.
  (void)taskCtx.Do(tasks, qdisc::IsHtb(mode) ? static_cast<uint16_t>(qdisc::kRootHandle >> 16)
                                                      : task::kGroupClassMajor);
  config = std::move(cfg);
  restored = false;
  rememberAppliedLines();
  if (util::StopRequested()) return util::ErrStopRequested;
  if (classful && updateQosFilters(tasks, pids, found->Whole)) countError("filters");
  if (config::fileconfig::SetResponse(0, &*config)) countError("status");
  return {};
}

// A namespace listed twice would have its rules listed twice, and the second
// copy of each deleted as unclaimed: every namespace is worked in once, by
// one PID, and the agent's own only as itself (PID 0). Each PID is pinned to
// the inode it had when the Engine named it, so that a PID reused by a
// process of another namespace is never entered. PIDs kept from an earlier
// listing keep the inode of that listing.
std::vector<int64_t> QosContext::wanNamespaces(task::Discovery& found) {
  ns::UnpinNetNSPids();
  std::vector<std::pair<int64_t, std::optional<uint64_t>>> named;
  std::map<int64_t, uint64_t> inodes;
  for (int64_t pid : found.NetNSPids) {
    std::optional<uint64_t> inode;
    auto known = wanInodes.find(pid);
    if (found.Stale && known != wanInodes.end()) {
      inode = known->second;
    } else if (pid > 0) {
      if (auto got = ns::NetNSInodeOfPid(static_cast<int>(pid))) inode = *got;
    }
    if (inode) inodes[pid] = *inode;
    named.emplace_back(pid, inode);
  }
  std::map<int64_t, int64_t> remap;
  std::vector<int64_t> pids = detail::distinctNamespaces(named, hostNetNSInode, remap);
  for (int64_t pid : pids) {
    if (inodes.count(pid)) ns::PinNetNSPid(static_cast<int>(pid), inodes[pid]);
  }
  for (const auto& t : found.Tasks) {
    auto it = remap.find(t->NetNSPid);
    if (it != remap.end()) t->NetNSPid = it->second;
  }
  if (found.Whole) wanInodes = std::move(inodes);
  if (pids.size() != found.NetNSPids.size()) {
    logger::Debugf("netns pids [{}], distinct [{}]", fmt::join(found.NetNSPids, " "), fmt::join(pids, " "));
  }
  return pids;
}

// The lines read from the applied-lines file name their namespaces by inode;
// the PIDs of this run are found as for a configuration.
void QosContext::resolveRestoredLines(const std::vector<int64_t>& pids) {
  if (config) getLineIfIndex(*config, pids);
}

// Each line gets the root the configuration asks for, unless it has it.
// lineErrs: why getLineIfIndex left a line unresolved, by position.
void QosContext::applyLines(const config::QosConfig& cfg, const std::vector<qdisc::Qdisc>& qdiscs,
                            const std::vector<errors::Error>& lineErrs) {
  std::map<std::pair<int64_t, std::string>, LineState> previous = std::move(lineStates);
  lineStates.clear();
  for (size_t i = 0; i < cfg.Lines.size(); ++i) {
    const auto& l = cfg.Lines[i];
    if (auto it = previous.find({l.NetNSInode, l.Line}); it != previous.end()) lineStates.insert(*it);
    if (l.IfIndex == 0) {
      errors::Error why = i < lineErrs.size() ? lineErrs[i] : errors::Error{};
      setLineState(l, false, why ? why.Message() : "the line's interface was not found", false);
      continue;
    }
    if (l.Ceil == 0) {
      logger::Debugf("line ceil is zero, delete its qdisc, line:{}, netns:{}", l.Line, l.NetNSPid);
      setLineState(l, false, "the line has no ceiling", false);
      if (auto err = qdisc::ClearQdisc(static_cast<int>(l.NetNSPid), l.Line, static_cast<int>(l.IfIndex))) {
        logger::Errorf("delete line qdisc failed, line:{}, netns:{}, err:{}", l.Line, l.NetNSPid, err);
        countError("clear");
      } else {
        logger::Debugf("delete line qdisc success, line:{}, netns:{}", l.Line, l.NetNSPid);
      }
      continue;
    }
    const qdisc::Qdisc* current = nullptr;
    for (const auto& q : qdiscs) {
      if (q.NetNSPid == l.NetNSPid && static_cast<int64_t>(q.IfIndex) == l.IfIndex) {
        current = &q;
        break;
      }
    }
    if (!current) {
      logger::Infof("get line current qdisc failed, line:{}, netns:{}, index:{}", l.Line, l.NetNSPid,
                    l.IfIndex);
    }
    bool written = false;
    if (auto err = applyLineQos(l.NetNSPid, current, l.Line, l.IfIndex, l.Ceil, l.Rate, cfg.AppIds.AppRate,
                                detail::appClasses(cfg.AppIds), &written,
                                qdisc::FindTbfLeaf(qdiscs, l.NetNSPid, l.IfIndex))) {
      logger::Errorf("apply line qos failed, line:{}, netns:{}, err:{}", l.Line, l.NetNSPid, err);
      countError("apply");
      setLineState(l, false, err.Message(), false);
    } else {
      setLineState(l, true, "", written);
    }
  }
}

// Lines of the remembered configuration that the new one no longer has
// (same name and namespace) lose their root; so do the lines that left
// earlier and could not be cleared then.
void QosContext::clearLeftLines(const config::QosConfig& cfg) {
  auto sameLine = [](const config::LineInfo& a, const config::LineInfo& b) {
    return a.Line == b.Line && a.NetNSInode == b.NetNSInode;
  };
  std::vector<config::LineInfo> gone;
  auto consider = [&](const config::LineInfo& old) {
    auto is = [&](const config::LineInfo& l) { return sameLine(l, old); };
    if (std::none_of(cfg.Lines.begin(), cfg.Lines.end(), is) && std::none_of(gone.begin(), gone.end(), is))
      gone.push_back(old);
  };
  if (config) std::for_each(config->Lines.begin(), config->Lines.end(), consider);
  std::for_each(unclearedLines.begin(), unclearedLines.end(), consider);
  unclearedLines = clearLines(gone, false);
}

// A pass without a request removes the shaping of the remembered lines.
// The applied-lines file goes only once every line it names is cleared;
// until then it keeps the lines that are not, for the next daemon.
void QosContext::clearAllLines() {
  std::vector<config::LineInfo> left;
  if (config) {
    logger::Infof("delete all qos config");
    left = clearLines(config->Lines, true);
    config.reset();
  }
  restored = false;
  unclearedLines.clear();
  if (appliedLinesPath.empty()) return;
  if (left.empty()) {
    detail::removeAppliedLines(appliedLinesPath);
  } else if (auto err = detail::writeAppliedLines(appliedLinesPath, left)) {
    logger::Warnf("write applied lines failed, err:{}", err);
  }
}

// Removes the agent's roots of lines that are no longer configured, where
// the interface still exists in the line's namespace; ClearQdisc leaves
// every root that is not the agent's alone. Returns the lines whose root
// may still be there: namespace unknown, or the clearing failed.
std::vector<config::LineInfo> QosContext::clearLines(const std::vector<config::LineInfo>& lines,
                                                     bool netnet) {
  const char* key = netnet ? "netnet" : "netns";
  std::vector<config::LineInfo> left;
  for (const auto& l : lines) {
    if (l.NetNSPid < 0) {
      left.push_back(l);
      continue;
    }
    auto iface = util::InterfaceByNameInNetPid(static_cast<int>(l.NetNSPid), l.Line);
    if (!iface) continue;
    if (auto err = qdisc::ClearQdisc(static_cast<int>(l.NetNSPid), l.Line, iface->Index)) {
      logger::Errorf("delete line qdisc failed, line:{}, {}:{}, err:{}", l.Line, key, l.NetNSPid, err);
      left.push_back(l);
      countError("clear");
    } else {
      logger::Infof("delete line qdisc success, line:{}, {}:{}", l.Line, key, l.NetNSPid);
    }
  }
  return left;
}

// The applied lines, and the lines that left the request but could not be
// cleared: a later daemon still knows them as its own.
void QosContext::rememberAppliedLines() const {
  if (appliedLinesPath.empty() || !config) return;
  std::vector<config::LineInfo> lines = config->Lines;
  lines.insert(lines.end(), unclearedLines.begin(), unclearedLines.end());
  if (auto err = detail::writeAppliedLines(appliedLinesPath, lines)) {
    logger::Warnf("write applied lines failed, err:{}", err);
  }
}

void QosContext::getLineIfIndex(config::QosConfig& cfg, const std::vector<int64_t>& pids,
                                std::vector<errors::Error>* errs) const {
  if (errs) errs->assign(cfg.Lines.size(), errors::Error{});
  std::map<int64_t, int64_t> inodeToPid;
  for (int64_t pid : pids) {
    auto link = readLink(fmt::format("/proc/{}/ns/net", pid));
    if (!link) {
      logger::Errorf("read netns link failed, pid:{}, err:{}", pid, link.error());
      continue;
    }
    bool malformed = false;
    auto inode = detail::parseNetNSLink(*link, &malformed);
    if (malformed) {
      logger::Errorf("parse netns link failed, data:{}, err:{}", *link,
                     errors::New(fmt::format("invalid netns inode number \"{}\"", *link)));
      continue;
    }
    if (inode) inodeToPid[*inode] = pid;
  }
  for (size_t i = 0; i < cfg.Lines.size(); ++i) {
    auto& l = cfg.Lines[i];
    if (l.NetNSInode != 0 && l.NetNSInode != hostNetNSInode) {
      auto it = inodeToPid.find(l.NetNSInode);
      if (it == inodeToPid.end()) {
        logger::Warnf("the line with netns inode:{} not find match netns pid", l.NetNSInode);
        if (errs)
          (*errs)[i] = errors::Errorf("the line with netns inode:{} not find match netns pid", l.NetNSInode);
        l.NetNSPid = -1;
        continue;
      }
      l.NetNSPid = it->second;
    } else {
      l.NetNSPid = 0;
    }
    auto iface = util::InterfaceByNameInNetPid(static_cast<int>(l.NetNSPid), l.Line);
    if (!iface) {
      logger::Errorf("get interface failed, line:{}, netns:{}, err:{}", l.Line, l.NetNSPid, iface.error());
      if (errs) (*errs)[i] = errors::Wrap(iface.error(), "get interface");
      continue;
    }
    l.IfIndex = iface->Index;
  }
}

// With no PIDs an error of the single read is passed on. Otherwise a namespace that cannot be read
// is left out, and the list holds what the others gave.
errors::Result<std::vector<qdisc::Qdisc>> QosContext::getLineQdiscs(const std::vector<int64_t>& pids) const {
  if (pids.empty()) return qdisc::GetQdisc(0);
  // The agent's own namespace is read too: its lines are compared like any
  // other, so a matching root there is not rewritten on every pass.
  std::vector<qdisc::Qdisc> all;
  if (auto own = qdisc::GetQdisc(0)) all = std::move(*own);
  for (int64_t pid : pids) {
    auto got = qdisc::GetQdisc(static_cast<int>(pid));
    if (!got) continue;
    all.insert(all.end(), got->begin(), got->end());
  }
  return all;
}

ClassMap QosContext::getLineClasses(const config::QosConfig& cfg) const {
  ClassMap out;
  for (const auto& l : cfg.Lines) {
    auto got = tcclass::GetClass(static_cast<int>(l.NetNSPid), l.Line, static_cast<int>(l.IfIndex));
    // Lines that could not be read and lines without classes both stay out of the map, so a
    // missing key does not tell which it was.
    if (got && !got->empty()) out[lineKey{l.NetNSPid, l.Line}] = std::move(*got);
  }
  return out;
}

namespace detail {

std::vector<qdisc::AppClass> appClasses(const config::AppId& ids) {
  std::vector<qdisc::AppClass> out;
  for (const auto* specs : {&ids.High, &ids.Mid, &ids.Low}) {
    for (const auto& s : *specs) {
      // The upper four bits hold the slot, counted from 1, and the rates are counted from 0: Index
      // 0x21 is slot 2 and takes AppRate[1]. Slot 0 must be skipped, as subtracting 1 from it
      // would wrap around.
      size_t slot = s.Index >> 4;
      if (slot == 0 || slot > ids.AppRate.size()) continue;
      out.push_back({s.Index, ids.AppRate[slot - 1]});
    }
  }
  return out;
}

bool rootMatches(const tc::Object& current, uint64_t ceil, uint64_t rate,
                 const std::vector<uint64_t>& appRate, bool autoMode) {
  // a root the codec could not read whole is never taken for one the
  // agent wrote: it is replaced
  if (current.Handle != qdisc::kRootHandle || current.Incomplete()) return false;
  if (current.Kind == "ptb" && current.Ptb && current.Ptb->Parms) {
    const tc::Ptb& p = *current.Ptb;
    uint64_t curCeil = p.Ceil64 ? *p.Ceil64 : p.Parms->Ceil.Rate;
    if (ceil != curCeil) return false;
    if (!p.Rate64 && autoMode) return false;
    uint64_t curRate = p.Rate64 ? *p.Rate64 : p.Parms->Rate.Rate;
    if (rate != curRate) return false;
    for (size_t i = 0; i < appRate.size(); ++i) {
      if (i >= p.Parms->Apps.size()) break;
      if (appRate[i] != p.Parms->Apps[i].Rate) return false;
    }
    return true;
  }
  if (current.Kind == "tbf" && current.Tbf && current.Tbf->Parms) {
    return ceil < (uint64_t{1} << 32) && ceil == current.Tbf->Parms->Rate.Rate;
  }
  return false;
}

}  // namespace detail

errors::Error QosContext::applyLineQos(int64_t pid, const qdisc::Qdisc* current, const std::string& line,
                                       int64_t ifindex, uint64_t ceil, uint64_t rate,
                                       const std::vector<uint64_t>& appRate,
                                       const std::vector<qdisc::AppClass>& apps, bool* written,
                                       const qdisc::Qdisc* leaf) const {
  if (written) *written = false;
  if (qdisc::IsHtb(mode)) {
    // The root alone does not tell: the whole tree is compared.
    if (current && current->Kind == "htb" && current->Handle == qdisc::kRootHandle) {
      auto same =
          qdisc::HtbTreeMatches(mode, static_cast<int>(pid), line, static_cast<int>(ifindex), ceil, rate, apps);
      if (same && *same) return {};
    }
  } else if (current && detail::rootMatches(*current, ceil, rate, appRate, autoMode)) {
    // A missing or different leaf is repaired like a different root.
    if (mode != qdisc::Mode::TbfFqCodel || qdisc::tbfLeafMatches(leaf)) return {};
  }
  auto err = qdisc::setQdiscByNetNSPid(mode, static_cast<int>(pid), false, line, static_cast<int>(ifindex), ceil,
                                       rate, appRate, apps);
  if (written) *written = !err;
  if (err) {
    logger::Errorf("apply qos failed, line:{}, netns:{}, err:{}", line, pid, err);
    return err;
  }
  return {};
}

}  // namespace qos
