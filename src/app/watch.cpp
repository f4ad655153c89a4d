/*
 * Reduces rtnetlink, file and Engine events to one answer: whether something that concerns the
 * agent has changed. Serve reads what is ready; Update, called after a pass, reads once more, then
 * adopts the new view and rebuilds the set of namespace sockets. Netlink and file events are
 * judged against view_, so Update must drain before it replaces it. A netlink or folder source
 * that could not be opened stays a null pointer and is skipped.
 */
#include "app/watch.h"

#include <algorithm>

#include "logger/logger.h"
#include "ns/ns.h"
#include "tc/tc.h"

namespace app {

namespace {

constexpr uint16_t kAgentMajor = 0xffee;  // the agent's handle ffee:
constexpr uint8_t kMainTable = 254;

uint16_t major(uint32_t handle) { return static_cast<uint16_t>(handle >> 16); }

// "/var/run/a" gives "/var/run", "/a" gives "/" and "a" gives ".".
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Watcher::Watcher() {
  if (auto m = util::RtnlMonitor::Open()) {
    host_ = std::move(*m);
  } else {
    logger::Errorf("watch netns failed, netns:0, err:{}", m.error());
  }
  if (auto d = util::DirWatch::Open()) {
    dirs_ = std::move(*d);
  } else {
    logger::Errorf("watch files failed, err:{}", d.error());
  }
  engineSocket_ = task::EngineEvents::SocketPath();
  if (dirs_ && !engineSocket_.empty()) {
    if (auto err = dirs_->Add(dirOf(engineSocket_)))
      logger::Debugf("watch folder failed, dir:{}, err:{}", dirOf(engineSocket_), err);
  }
  tc::RememberOwnPorts(true);
}

Watcher::~Watcher() {
  tc::RememberOwnPorts(false);
  tc::ForgetOwnPorts();
}

// The list is good for one wait only: Update replaces the sockets in wan_, and engine_ may have no
// descriptor at the moment.
std::vector<int> Watcher::Fds() const {
  std::vector<int> out;
  if (host_) out.push_back(host_->Fd());
  for (const auto& [inode, m] : wan_) out.push_back(m->Fd());
  if (dirs_) out.push_back(dirs_->Fd());
  if (engine_.Fd() >= 0) out.push_back(engine_.Fd());
  return out;
}

Watcher::TimePoint Watcher::Due() const { return engine_.Due(); }

bool Watcher::Concerns(const util::RtnlEvent& ev) const {
  switch (ev.What) {
    case util::RtnlEvent::Lost:
      return true;
    case util::RtnlEvent::Link:
      return view_.Lines.count(ev.IfName) > 0;
    case util::RtnlEvent::Qdisc:
    case util::RtnlEvent::Class:
    case util::RtnlEvent::Filter: {
      // A filter is recognised by the object it hangs on, a qdisc or class by its own handle. For
      // ffee:2, 0xffee0002 >> 16 is 0xffee, so it counts.
      uint32_t h = ev.What == util::RtnlEvent::Filter ? ev.Parent : ev.Handle;
      if (major(h) != kAgentMajor) return false;
      // What a pass itself made, replaced or deleted comes back with the
      // port of the socket that asked for it: the pass saw to it already.
      return !tc::IsOwnPort(ev.NetNSInode, ev.PortId);
    }
    case util::RtnlEvent::Route:
      return ev.DstLen == 0 && ev.Table == kMainTable;
  }
  return false;
}

bool Watcher::Concerns(const std::string& dir, const std::string& name) const {
  if (name.empty()) return true;  // lost, or the folder itself went away
  // The root folder already ends in a slash; joined like the others it would give "//name", which
  // does not equal "/name" in Files.
  std::string path = dir == "/" ? "/" + name : dir + "/" + name;
  return std::find(view_.Files.begin(), view_.Files.end(), path) != view_.Files.end();
}

bool Watcher::drain() {
  bool changed = false;
  auto onEvent = [&](const util::RtnlEvent& ev) {
    if (!Concerns(ev)) return;
    // Only the first concerning netlink event of a drain is logged, so a burst gives one line; the
    // sockets are still all read.
    if (!changed) {
      logger::Debugf("netlink event, kind:{}, deleted:{}, index:{}, name:{}, handle:{:x}, parent:{:x}",
                     static_cast<int>(ev.What), ev.Deleted, ev.IfIndex, ev.IfName, ev.Handle, ev.Parent);
    }
    changed = true;
  };
  if (host_) (void)host_->Drain(onEvent);
  for (auto& [inode, m] : wan_) (void)m->Drain(onEvent);
  if (dirs_) {
    (void)dirs_->Drain([&](const std::string& dir, const std::string& name) {
      if (!engineSocket_.empty() && (name.empty() || dir + "/" + name == engineSocket_))
        engine_.Retry(std::chrono::steady_clock::now());
      if (!Concerns(dir, name)) return;
      logger::Debugf("file event, dir:{}, name:{}", dir, name);
      changed = true;
    });
  }
  return changed;
}

bool Watcher::Serve(TimePoint now) {
  bool changed = drain();
  // Polled after drain, which may just have asked engine_ to retry, and polled even when drain
  // already found a change.
  if (engine_.Poll(now)) changed = true;
  return changed;
}

bool Watcher::Update(const WatchView& view) {
  bool changed = drain();
  // Every notification a change of the pass can have caused is in by now:
  // the kernel queues it before it answers the request.
  tc::ForgetOwnPorts();
  if (engine_.Poll(std::chrono::steady_clock::now())) changed = true;
  view_ = view;
  if (dirs_) {
    for (const auto& f : view_.Files) {
      std::string dir = dirOf(f);
      if (dirs_->Watches(dir)) continue;
      if (auto err = dirs_->Add(dir)) logger::Debugf("watch folder failed, dir:{}, err:{}", dir, err);
    }
  }
  std::map<uint64_t, std::unique_ptr<util::RtnlMonitor>> keep;
  for (int64_t pid : view_.NetNSPids) {
    auto inode = ns::NetNSInodeOfPid(static_cast<int>(pid));
    // Lines that share a namespace share one socket, opened through the first PID that leads to
    // it.
    if (!inode || keep.count(*inode)) continue;
    auto it = wan_.find(*inode);
    if (it != wan_.end()) {
      // The move leaves a null pointer in wan_, by which the loop below tells kept namespaces from
      // dropped ones. Reusing the socket also keeps notifications that are still queued on it.
      keep[*inode] = std::move(it->second);
      continue;
    }
    auto m = util::RtnlMonitor::OpenInNetPid(static_cast<int>(pid));
    if (!m) {
      logger::Errorf("watch netns failed, netns:{}, err:{}", pid, m.error());
      continue;
    }
    logger::Debugf("watch netns, netns:{}, inode:{}", pid, *inode);
    keep[*inode] = std::move(*m);
    changed = true;
  }
  for (const auto& [inode, m] : wan_) {
    if (m) logger::Debugf("unwatch netns, inode:{}", inode);
  }
  // Destroys the monitors that were not carried over. A namespace whose socket failed to open is
  // not in keep, so the next Update tries it again.
  wan_ = std::move(keep);
  return changed;
}

}  // namespace app
