/*
 * Merges container tasks and host programs into one Discovery, and hands tasks back to the process
 * lister for grouping. newTaskContext leaves psCtx null when net_cls is unavailable, and both
 * GetTasks and Do test that pointer before touching the host side.
 */
#include "task/task.h"

#include "logger/logger.h"
#include "task/container.h"
#include "task/process.h"

namespace task {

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

bool IsContainerTask(TaskType t) {
  return t == TaskTypeContainer || t == TaskTypeContainerHR || t == TaskTypeContainerVM ||
         t == TaskTypeDockerInDocker;
}

TaskContext::TaskContext(Context ctx, std::shared_ptr<detail::ProcessTaskContext> psCtx)
    : ctx(std::move(ctx)), psCtx(std::move(psCtx)) {}

namespace detail {

TaskContext newTaskContext(Context ctx, const NetClsSetup& setup, Paths paths) {
  std::shared_ptr<ProcessTaskContext> ps;
  if (setup.Available) {
    // ctx is copied here and moved only below; the copies share one flag, so a cancel reaches both
    // holders.
    ps = std::make_shared<ProcessTaskContext>(ctx, setup, std::move(paths));
  } else {
    logger::Debugf("the cgroup fs not mount, or cgroup version not v1");
  }
  return TaskContext(std::move(ctx), std::move(ps));
}

}  // namespace detail

TaskContext NewTaskContext(Context ctx) {
  return detail::newTaskContext(std::move(ctx), detail::netClsSetup());
}

errors::Result<Discovery> TaskContext::GetTasks(bool classful) {
  auto client = detail::NewContainerTaskClient(ctx);
  if (!client) {
    logger::Errorf("new docker client failed, err:{}", client.error());
    return client.error();
  }
  // Released on every path: its idle connection is closed.
  struct Release {
    // Holds a reference, which stays valid because client is declared earlier and so destroyed
    // later.
    detail::ContainerTaskContext& c;
    ~Release() { (void)c.Close(); }
  } release{**client};

  Discovery out;
  auto containers = (*client)->List(classful);
  if (!containers) {
    // Logged but not returned: out stays empty and host programs can still be added, so an empty
    // result may also mean a failed listing.
    logger::Errorf("list container task failed, err:{}", containers.error());
  } else {
    out = std::move(*containers);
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

errors::Error TaskContext::Do(const TaskList& tasks, uint16_t major) {
  // Having no process lister counts as success, so callers need not check for net_cls first.
  if (!psCtx) return {};
  return psCtx->Do(tasks, major);
}

}  // namespace task
