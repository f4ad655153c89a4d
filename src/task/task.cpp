/*
 * Builds one discovery result out of the Docker Engine's containers and the host programs, and
 * passes process tasks on to be moved into net_cls groups. newTaskContext settles at construction
 * which process lister exists, psCtx with net_cls or v2Ps without it, and GetTasks and Do branch
 * on which pointer is set. GetTasks lists the containers first, fills the gaps of a partial
 * listing from lastWhole, and only then appends host programs. lastWhole is written without a
 * lock, so calls to GetTasks on one object must not overlap.
 */
#include "task/task.h"

#include <malloc.h>

#include <algorithm>

#include "logger/logger.h"
#include "task/cgroup.h"
#include "task/container.h"
#include "task/process.h"
#include "util/util.h"

namespace task {

namespace {

// 1,048,576 bytes; the test against it is strict, so a listing of exactly this size does not trim.
constexpr size_t kTrimAfterBytes = 1u << 20;

}  // namespace

std::string String(TaskType t) {
  switch (t) {
    case TaskTypeContainer:
      return "container";
    case TaskTypeProcess:
      return "process";
    case TaskTypeContainerHR:
      return "containerHR";
    case TaskTypeContainerVM:
      return "containerVM";
    case TaskTypeDockerInDocker:
      return "dockerindocker";
  }
  return "unknown";
}

// Splits the id into its upper and lower 16 bits: 0xffff0002 gives major 0xffff and minor 2 and is
// accepted, 0xffff0004 and 0 are not. The range 1 to 3 has to stay in step with groupClassId,
// which adds 1 to a group index of 0 to 2.
bool IsAgentGroupClassId(uint32_t classId) {
  uint32_t major = classId >> 16;
  uint32_t minor = classId & 0xffff;
  // ffee is the htb root's major number, which the groups take in htb mode.
  return (major == kGroupClassMajor || major == 0xffee) && minor >= 1 && minor <= 3;
}

bool IsContainerTask(TaskType t) {
  return t == TaskTypeContainer || t == TaskTypeContainerHR || t == TaskTypeContainerVM ||
         t == TaskTypeDockerInDocker;
}

TaskContext::TaskContext(Context ctx, std::shared_ptr<detail::ProcessTaskContext> psCtx,
                         std::shared_ptr<detail::ProcessTaskContext> v2Ps, std::string procRoot,
                         std::optional<detail::CgroupWorld> world)
    : ctx(std::move(ctx)),
      psCtx(std::move(psCtx)),
      v2Ps(std::move(v2Ps)),
      procRoot(std::move(procRoot)),
      world(std::move(world)) {}

namespace detail {

TaskContext newTaskContext(Context ctx, const NetClsSetup& setup, Paths paths) {
  std::shared_ptr<ProcessTaskContext> ps, v2;
  // Copied before either branch moves paths away; reading paths.Proc in the return statement would
  // find a moved-from string.
  std::string proc = paths.Proc;
  CgroupWorld world = probeCgroupWorld(paths);
  logger::Infof("cgroup world, v1:{}, v2:{}, v2root:{}, net_cls:{}", world.V1, world.V2,
                world.V2Root.empty() ? "-" : world.V2Root, world.NetCls);
  if (setup.Available) {
    // ctx is copied here and moved only in the return; the copies share one flag, so a single
    // Cancel reaches both the lister and the TaskContext.
    ps = std::make_shared<ProcessTaskContext>(ctx, setup, std::move(paths));
  } else {
    logger::Debugf("the cgroup fs not mount, or cgroup version not v1");
    v2 = std::make_shared<ProcessTaskContext>(ctx, tableOnly(), std::move(paths));
  }
  return TaskContext(std::move(ctx), std::move(ps), std::move(v2), proc, std::move(world));
}

}  // namespace detail

TaskContext NewTaskContext(Context ctx) {
  return detail::newTaskContext(std::move(ctx), detail::netClsSetup());
}

errors::Result<Discovery> TaskContext::GetTasks(bool classful, bool htb) {
  auto client = detail::NewContainerTaskClient(ctx, {}, world);
  if (!client) {
    logger::Errorf("new docker client failed, err:{}", client.error());
    return client.error();
  }
  // The client's destructor closes its idle connection, on every path.
  Discovery out;
  auto containers = (*client)->List(classful, htb);
  if (!containers) {
    logger::Errorf("list container task failed, err:{}", containers.error());
    // The list stays empty and takes the same route as a partial one, so below every remembered
    // container is added back.
    out.Whole = false;
  } else {
    out = std::move(*containers);
  }
  if (out.Whole) {
    // Taken before any host program is appended, which keeps process tasks out of the remembered
    // listing. The copy is of pointers: the returned tasks and the remembered ones are the same
    // objects until the next whole listing.
    lastWhole = out;
  } else if (lastWhole) {
    // What this listing could not see is taken as it was last seen; what it
    // did see is as it is now.
    size_t kept = 0;
    // Matching is by container id. If the last whole listing had A and B and this one saw A and C,
    // the result is A, C, B with kept at 1. lastWhole itself is not updated here, so a container
    // removed meanwhile keeps coming back until a listing is whole again.
    for (const auto& t : lastWhole->Tasks) {
      bool seen = std::any_of(out.Tasks.begin(), out.Tasks.end(),
                              [&](const std::shared_ptr<Task>& n) { return n->TaskId == t->TaskId; });
      if (seen) continue;
      // A new object, so later changes to the restored task do not reach the remembered one.
      out.Tasks.push_back(std::make_shared<Task>(*t));
      ++kept;
    }
    for (int64_t pid : lastWhole->NetNSPids) {
      if (std::find(out.NetNSPids.begin(), out.NetNSPids.end(), pid) == out.NetNSPids.end())
        out.NetNSPids.push_back(pid);
    }
    logger::Warnf("container listing not whole, keep the last known, kept tasks:{}, netns pids:{}", kept,
                  out.NetNSPids.size());
    out.Stale = true;
  } else {
    logger::Warnf("container listing not whole, nothing known before, tasks:{}", out.Tasks.size());
  }

  // A large listing leaves its parse freed but kept by the allocator: give
  // it back, the agent idles at a few MiB between passes.
  if ((*client)->Client().BytesReceived() > kTrimAfterBytes) malloc_trim(0);

  // Needs psCtx to be null, while the block further down needs it set, so the host programs are
  // listed at most once per call. A failure in either block is only logged: the containers are
  // still returned and Whole keeps its value.
  if (!psCtx && v2Ps && classful && htb) {
    auto processes = v2Ps->List();
    if (!processes) {
      logger::Errorf("list process task failed, err:{}", processes.error());
    } else {
      for (const auto& t : *processes) {
        auto content = util::ReadFileBounded(procRoot + "/" + std::to_string(t->Pid) + "/cgroup",
                                             detail::kMaxProcCgroupFile);
        // The process may have exited since it was listed; it is then skipped without a message.
        if (!content) continue;
        auto path = detail::parseCgroupV2Path(*content);
        // The root group holds, and would match, everything below it.
        if (!path || !*path || **path == "/") {
          logger::Debugf("no cgroup v2 group for process, pid:{}, exe:{}", t->Pid, t->TaskName);
          continue;
        }
        auto group = detail::groupIno(world ? world->V2Root : std::string(), **path);
        if (!group) {
          logger::Debugf("cgroup v2 group not in the hierarchy, pid:{}, exe:{}, path:{}", t->Pid, t->TaskName,
                         **path);
          continue;
        }
        // Path and inode are set together, and a program lacking either is never added, so each
        // process task from this block carries both.
        t->CgroupPath = **path;
        t->CgroupIno = *group;
        logger::Debugf("task match, process:{}, pid:{}, match:path:{}", t->TaskName, t->Pid, t->CgroupPath);
        out.Tasks.push_back(t);
      }
    }
  }
  if (psCtx && classful) {
    auto processes = psCtx->List();
    if (!processes) {
      logger::Errorf("list process task failed, err:{}", processes.error());
    } else {
      out.Tasks.insert(out.Tasks.end(), processes->begin(), processes->end());
    }
  }
  return out;
}

// Without net_cls this is a success that changes nothing; v2Ps is not consulted, as its programs
// stay in their own groups.
errors::Error TaskContext::Do(const TaskList& tasks, uint16_t major) {
  if (!psCtx) return {};
  return psCtx->Do(tasks, major);
}

}  // namespace task
