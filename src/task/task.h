#pragma once
// Task discovery: the containers of user applications (asked of the local
// Docker Engine) and the device's own host programs (found in /proc) whose
// traffic is classified, with the PIDs of the WAN-line containers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "task/cgroup.h"

namespace task {

// The major number of the net_cls priority groups' class ids in classful
// mode: ffff:1 (High) to ffff:3 (Low).
inline constexpr uint16_t kGroupClassMajor = 0xffff;

// The class ids of the agent's own net_cls groups (qos_high, qos_mid,
// qos_low) in either mode: ffff:1..3, and ffee:1..3 under an htb root. A
// container that reports one sits in (or copies) the agent's own group; a
// MARK rule on it would re-mark every listed host program.
bool IsAgentGroupClassId(uint32_t classId);

enum TaskType : int32_t {
  TaskTypeContainer = 0,       // matched by the net_cls class id of its cgroup
  TaskTypeProcess = 1,         // a host program of the built-in table
  TaskTypeContainerHR = 2,     // shares a hub-relay container's namespace
  TaskTypeContainerVM = 3,     // runs a virtual machine
  TaskTypeDockerInDocker = 4,  // runs inside a Docker-in-Docker container
};

// "container", "process", "containerHR", "containerVM", "dockerindocker",
// "unknown" for any other value.
std::string String(TaskType t);

// True for the container kinds (0, 2, 3, 4).
bool IsContainerTask(TaskType t);

// A source address a bridged container's packets carry on a Docker bridge.
struct BridgeSource {
  std::string Bridge;  // the Linux bridge ("docker0", "br-<12 hex>")
  std::string Addr;    // the address as a host subnet ("172.17.0.2/32", "fd00::2/128")
  bool V6 = false;
};

struct Task {
  TaskType Type = TaskTypeContainer;
  int64_t Pid = 0;       // main process id; -1 for a container inside a Docker-in-Docker container
  int64_t NetNSPid = 0;  // 0: host namespace; else the PID of a WAN-line container
  bool IsHostMode = false;
  std::string TaskId;    // full container id; empty for processes
  std::string TaskName;  // container name without "/", or the executable path
  std::string AppId;
  int64_t UId = 0;
  std::string ChainName;
  uint32_t FwValue = 0;
  uint32_t FwMask = 0;
  uint32_t Priority = 0;
  uint32_t NetClsId = 0;
  int64_t HrId = 0;
  // -compat htb on hosts whose net_cls ids are 0: the cgroup v2 group
  // matched instead of a class id (host and container: networking, and
  // listed host programs where there is no net_cls).
  std::string CgroupPath;
  // The inode of that group's directory when it was read: a group made
  // anew under the same path (a restarted container) has another one.
  uint64_t CgroupIno = 0;
  // -compat htb, a container on Docker bridge networks whose net_cls id is
  // 0: its addresses there, marked as its packets arrive on the bridge.
  std::vector<BridgeSource> Bridges;
};

using TaskList = std::vector<std::shared_ptr<Task>>;

// One discovery: the tasks, and the main process ids of the WAN-line
// containers (in no particular order).
struct Discovery {
  TaskList Tasks;
  std::vector<int64_t> NetNSPids;
  // False when a call to the Engine failed (the listing, or the inspection
  // of a container it listed): the containers are then not all known, and
  // nothing may be deleted for lack of a task.
  bool Whole = true;
  // Not Whole, and the containers of the last whole listing that this one
  // did not see were added as they were then.
  bool Stale = false;
};

// The cancellation context: a flag shared by everyone holding a copy. Cancel
// may be called from a signal handler; the Engine client aborts its current
// transfer as soon as it sees the flag.
class Context {
 public:
  // A context that nothing cancels until Cancel is called on it or a copy.
  Context() : done_(std::make_shared<std::atomic<bool>>(false)) {}
  void Cancel() const { done_->store(true); }
  bool Cancelled() const { return done_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> done_;
};

namespace detail {
class ProcessTaskContext;
}

// What the reconciliation pass calls to discover tasks.
class TaskContext {
 public:
  // Tasks of the running containers (classful only), then the host programs
  // (classful and net_cls available only), and the WAN-line container PIDs.
  // Fails only when no Engine client can be set up. When the Engine blinks
  // (a failed or partial listing) the result is not Whole, and the
  // containers of the last whole listing that it misses are added (Stale).
  // htb: the lines are shaped by htb (-compat htb); containers whose net_cls
  // id is 0 are then matched by their cgroup v2 group or bridge address.
  [[nodiscard]] errors::Result<Discovery> GetTasks(bool classful, bool htb = false);

  // Creates the net_cls priority groups and moves the listed host processes
  // into them; does nothing when net_cls is not available. The groups' class
  // ids have the major number major (kGroupClassMajor: ffff:1 to ffff:3).
  [[nodiscard]] errors::Error Do(const TaskList& tasks, uint16_t major = kGroupClassMajor);

  // Exposed for tests: build a context on a given process lister.
  TaskContext(Context ctx, std::shared_ptr<detail::ProcessTaskContext> psCtx,
              std::shared_ptr<detail::ProcessTaskContext> v2Ps = nullptr, std::string procRoot = "/proc",
              std::optional<detail::CgroupWorld> world = std::nullopt);

 private:
  Context ctx;
  std::shared_ptr<detail::ProcessTaskContext> psCtx;
  // Without net_cls: the lister of the table's programs, which htb matches
  // by their cgroup v2 groups and never moves.
  std::shared_ptr<detail::ProcessTaskContext> v2Ps;
  std::string procRoot;
  // The host's cgroup hierarchies, read once at start: every pass's
  // container listing and the programs' v2 groups use it (when absent, the
  // listing reads them itself and no program is matched by its v2 group).
  std::optional<detail::CgroupWorld> world;
  // The containers of the last whole listing (no process tasks).
  std::optional<Discovery> lastWhole;
};

// The Engine's event stream (GET /events, containers only), kept open on a
// socket that the daemon's loop waits on. Reconnects with a growing delay
// (0.5 s doubling up to 30 s) when the Engine goes away or restarts. Only a
// unix socket or plain tcp Engine is followed; over TLS the tick stands in.
class EngineEvents {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  EngineEvents();
  ~EngineEvents();
  EngineEvents(const EngineEvents&) = delete;
  EngineEvents& operator=(const EngineEvents&) = delete;

  // The socket to wait on; -1 while not connected.
  int Fd() const { return fd_; }
  // When to call Poll without the socket being ready (a reconnect is due);
  // max() when nothing is scheduled.
  TimePoint Due() const { return due_; }
  // Reads what the stream has (or connects when due). True when a container
  // started, died, was removed, renamed or updated, was connected to or
  // disconnected from a network, or when the stream came
  // back after a loss (what happened meanwhile is unknown).
  bool Poll(TimePoint now);
  // Action names that change a task ("start", "die", "destroy", ...).
  static bool ChangesATask(std::string_view action);
  // The Engine's socket file when it is reached over one ("" otherwise).
  static std::string SocketPath();
  // The Engine may be back (its socket was made again): while the stream is
  // away, the next Poll connects at once, with a fresh backoff.
  void Retry(TimePoint now);

 private:
  struct TlsConn;
  void connect(TimePoint now);
  void lose(TimePoint now);
  void closeStream();
  bool consume();

  int fd_ = -1;
  // An Engine reached over TLS: the stream is libcurl's connection, with
  // the TLS settings of every other Engine call; fd_ is its socket.
  std::unique_ptr<TlsConn> tls_;
  TimePoint due_;
  std::chrono::milliseconds backoff_{500};
  bool everConnected_ = false;
  bool lost_ = false;      // a stream was lost: the next one starts with a pass
  bool headerDone_ = false;
  bool chunked_ = false;
  std::string in_;     // bytes read, not yet taken
  std::string body_;   // the stream's payload, not yet split into events
};

// Whether net_cls is available is decided once, on the first call, and
// stays fixed for the life of the process.
TaskContext NewTaskContext(Context ctx);

}  // namespace task
