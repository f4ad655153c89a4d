#pragma once
// What the daemon watches between passes, and which of it concerns the
// agent: rtnetlink notifications of the host namespace and of each WAN-line
// namespace of the last pass (one socket per namespace, opened inside it),
// the Engine's event stream, and the folders of the request file and of the
// dialler's status file.
//
// An event concerns the agent when it names one of its lines (a link of that
// name comes, goes or changes), one of its objects (a root, class or
// classifier with the agent's handle ffee:), a default route (WAN lines are
// found by it), a container that starts, dies, goes away, is renamed or
// updated, or one of its files (written, renamed into place or away,
// removed). Notifications that were lost count as concerning.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "task/task.h"
#include "util/util.h"

namespace app {

// What the last pass worked on.
struct WatchView {
  std::set<std::string> Lines;    // line names, in any namespace
  std::vector<int64_t> NetNSPids;  // WAN-line namespaces, one PID each
  std::vector<std::string> Files;  // files whose folders are watched
};

class Watcher {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Opens the host namespace's socket, the folders' watch and the Engine's
  // stream; what cannot be opened is logged and left to the tick. From here
  // on the agent's traffic-control changes are noted by their sockets' ports.
  Watcher();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The descriptors to wait on.
  std::vector<int> Fds() const;
  // When Serve must run even without a ready descriptor.
  TimePoint Due() const;
  // Reads whatever is ready. True when something concerns the agent.
  bool Serve(TimePoint now);
  // After a pass: sockets follow the namespaces that came and went, folders
  // are watched again if they were made since. What arrived during the pass
  // is read first: the notifications of the agent's own changes (sent from
  // a socket whose port was noted during the pass) do not count, anything
  // else does, whenever it arrived. A namespace watched for the first time
  // counts too: what changed in it between the pass and its socket's opening
  // was not seen, so one more pass looks at it. True when something concerns
  // the agent.
  bool Update(const WatchView& view);

  // The parts, for tests.
  bool Concerns(const util::RtnlEvent& ev) const;
  bool Concerns(const std::string& dir, const std::string& name) const;

 private:
  bool drain();

  WatchView view_;
  std::unique_ptr<util::RtnlMonitor> host_;
  std::map<uint64_t, std::unique_ptr<util::RtnlMonitor>> wan_;  // by namespace inode
  std::unique_ptr<util::DirWatch> dirs_;
  task::EngineEvents engine_;
  // The Engine's socket, whose folder is watched: an Engine that starts
  // again is followed at once, not at the end of a reconnection's backoff.
  std::string engineSocket_;
};

}  // namespace app
