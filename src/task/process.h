#pragma once
// Process tasks: the device's own host programs of the built-in table, and
// the three net_cls priority groups they are moved into. Internal to the
// task module.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <string>

#include "errors/errors.h"
#include "task/paths.h"
#include "task/task.h"

namespace task::detail {

struct ProcessInfo {
  std::string ExeSuffix;  // never consulted
  int64_t Priority = 0;   // 1 High, 2 Mid, 3 Low
};

// What the start-up check finds: whether the net_cls hierarchy is there and,
// when it is, the priority groups (index i has class id 0xffff0000 + i + 1)
// and the process table (executable path -> row).
struct NetClsSetup {
  bool Available = false;
  std::array<std::string, 3> Groups;
  std::map<std::string, std::shared_ptr<const ProcessInfo>> Table;
};

inline constexpr uint32_t groupClassId(size_t index, uint16_t major = kGroupClassMajor) {
  return (static_cast<uint32_t>(major) << 16) + static_cast<uint32_t>(index) + 1;
}

// The start-up check against a net_cls root.
NetClsSetup probeNetCls(const Paths& paths);
// The process table alone (no groups, not Available): the listed host
// programs of a host without net_cls, matched by their cgroup v2 group.
NetClsSetup tableOnly();

// The process-wide start-up state, checked once on first use.
const NetClsSetup& netClsSetup();

class ProcessTaskContext {
 public:
  ProcessTaskContext(Context ctx, NetClsSetup setup, Paths paths = {});

  // The running processes of the table, in ascending order of id.
  errors::Result<TaskList> List();

  // Creates the groups, writes their class ids (major number major, minor
  // the priority), moves every process task into the group of its priority.
  errors::Error Do(const TaskList& tasks, uint16_t major = kGroupClassMajor);

 private:
  // Table path -> identity (device, inode) of its file; none when refused.
  using TableFiles = std::map<std::string, std::optional<std::pair<dev_t, ino_t>>>;
  // The table path of the program process pid runs, or why it runs none.
  errors::Result<std::string> runsTableProgram(int64_t pid, TableFiles& files) const;

  Context ctx;
  NetClsSetup setup;
  Paths paths;
};

std::shared_ptr<ProcessTaskContext> NewProcessTaskClient(Context ctx);

// NewTaskContext on a given start-up state.
TaskContext newTaskContext(Context ctx, const NetClsSetup& setup, Paths paths = {});

}  // namespace task::detail
