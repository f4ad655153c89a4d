// The task context against the real Docker Engine and real processes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "docker_env.h"
#include "log_capture.h"
#include "program_copy.h"
#include "support/docker.h"
#include "task/task.h"

namespace {

using support::DockerContainer;

// ProgramCopy installs sleep at this path, and a process started from it is expected back from
// GetTasks as a process task whose TaskName is this full path.
const std::string kFern = "/quorlen/bin/fernlink";

// Joins the parts with underscores, so uid 71 gives "71_", then the name from UniqueName, then "_"
// and the app id. The tests that need a container to look like an app take its name from here.
std::string appName(int uid, const std::string& appId) {
  return std::to_string(uid) + "_" + support::UniqueName("t") + "_" + appId;
}

// Searches by TaskId when id is given and by Pid when id is empty. With no match the result is
// tasks.size(), so a caller has to check it against the size before using it as an index.
size_t indexOf(const task::TaskList& tasks, const std::string& id, int64_t pid = 0) {
  for (size_t i = 0; i < tasks.size(); ++i)
    if ((!id.empty() && tasks[i]->TaskId == id) || (id.empty() && tasks[i]->Pid == pid)) return i;
  return tasks.size();
}

TEST(TaskDocker, ContainersThenProcessesWithDindInnersBeforeTheirOuter) {
  std::string app = support::RandomAppId();
  std::string inner1 = support::RandomContainerId(), inner2 = support::RandomContainerId();
  tasktest::ProgramCopy fern(kFern);
  ASSERT_TRUE(fern.Ok());
  pid_t pid = fern.Start();
  // The inner ids go to the container through its environment, separated by a space. The same two
  // ids name the groups made below the container's own group, so the two places have to agree.
  DockerContainer dind(appName(71, app), "host", "",
                       {"KV_DID_MODE=1", "FAKE_DOCKER_IDS=" + inner1 + " " + inner2});
  DockerContainer plain(appName(72, app));
  ASSERT_TRUE(dind.Ok()) << dind.Error();
  // The inner daemon's containers sit below the outer container's group.
  std::string outerGroup = dind.NetClsGroupPath();
  // The parent group is declared before the two inside it. Destruction runs in reverse, so g2 and
  // g1 go before innerRoot, and all three before the containers.
  support::NetClsGroup innerRoot(outerGroup + "/docker");
  support::NetClsGroup g1(outerGroup + "/docker/" + inner1, 0x30001);
  support::NetClsGroup g2(outerGroup + "/docker/" + inner2, 0x30002);
  ASSERT_TRUE(g1.Ok() && g2.Ok());
  ASSERT_TRUE(plain.Ok()) << plain.Error();
  ASSERT_TRUE(dind.SetNetClsId(0x30003));
  ASSERT_TRUE(plain.SetNetClsId(0x30004));

  auto tc = task::NewTaskContext(task::Context{});
  auto r = tc.GetTasks(true);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  const auto& tasks = r->Tasks;
  size_t outer = indexOf(tasks, dind.Id());
  ASSERT_LT(outer, tasks.size());
  // outer is unsigned, so outer - 2 would wrap to a huge index if fewer than two tasks came first.
  ASSERT_GE(outer, 2u);
  EXPECT_EQ(tasks[outer - 2]->TaskId, inner1);
  EXPECT_EQ(tasks[outer - 1]->TaskId, inner2);
  EXPECT_EQ(tasks[outer - 2]->Type, task::TaskTypeDockerInDocker);
  EXPECT_EQ(tasks[outer]->Type, task::TaskTypeContainer);
  // plain was created after dind, so it must come before the whole dind block, whose first entry
  // is inner1 at outer - 2.
  size_t other = indexOf(tasks, plain.Id());
  ASSERT_LT(other, tasks.size());
  // Newest first, as the Engine lists them.
  EXPECT_LT(other, outer - 2);
  size_t proc = indexOf(tasks, "", pid);
  ASSERT_LT(proc, tasks.size());
  EXPECT_EQ(tasks[proc]->Type, task::TaskTypeProcess);
  // Every container task comes before every process task.
  auto firstProcess =
      std::find_if(tasks.begin(), tasks.end(), [](const auto& t) { return !task::IsContainerTask(t->Type); });
  // Starting at the first task that is not a container, the rest must all be processes, so no
  // container can follow one. An empty rest would pass too, but the lookup by pid above has
  // already shown that a process task is there.
  EXPECT_TRUE(
      std::all_of(firstProcess, tasks.end(), [](const auto& t) { return t->Type == task::TaskTypeProcess; }));
}

// With the argument false, neither the running listed program nor the classified app container may
// become a task, while the pids for network namespaces are still collected.
TEST(TaskDocker, ClassfulFalseGivesNoTasksButWanLinePids) {
  tasktest::ProgramCopy fern(kFern);
  ASSERT_TRUE(fern.Ok());
  fern.Start();
  DockerContainer wan(support::UniqueName("wanlinker"));
  DockerContainer app(appName(73, support::RandomAppId()));
  ASSERT_TRUE(wan.Ok() && app.Ok()) << wan.Error() << app.Error();
  ASSERT_TRUE(app.SetNetClsId(0x30005));
  auto tc = task::NewTaskContext(task::Context{});
  auto r = tc.GetTasks(false);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Tasks.empty());
  // A count of exactly one rejects a duplicate as well as a missing pid.
  EXPECT_EQ(std::count(r->NetNSPids.begin(), r->NetNSPids.end(), wan.Pid()), 1);
}

TEST(TaskDocker, EngineGoneStillListsProcesses) {
  tasktest::ProgramCopy fern(kFern);
  ASSERT_TRUE(fern.Ok());
  pid_t pid = fern.Start();
  // The address is well formed but has no socket behind it, so it is the container listing that
  // fails and not the whole call.
  tasktest::ScopedDockerHost host("unix:///nonexistent/qos-test-stopped-engine.sock");
  auto tc = task::NewTaskContext(task::Context{});
  tasktest::LogCapture log;
  auto r = tc.GetTasks(true);
  std::string text = log.Take();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->NetNSPids.empty());
  size_t proc = indexOf(r->Tasks, "", pid);
  ASSERT_LT(proc, r->Tasks.size());
  EXPECT_EQ(r->Tasks[proc]->TaskName, kFern);
  EXPECT_TRUE(std::all_of(r->Tasks.begin(), r->Tasks.end(),
                          [](const auto& t) { return t->Type == task::TaskTypeProcess; }));
  EXPECT_NE(text.find("list container task failed, err:"), std::string::npos) << text;
}

TEST(TaskDocker, DoMovesListedProcessesIntoTheRealGroups) {
  // The agent's own groups under the real hierarchy; removed afterwards only
  // when this test made them.
  std::vector<std::string> made;
  // This has to run before the context is made: later, a group created by this test could not be
  // told from one that was already there.
  for (const char* g : {"qos_high", "qos_mid", "qos_low"}) {
    std::string dir = std::string(support::kNetClsRoot) + "/" + g;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) made.push_back(dir);
  }
  // Declared before fern, so it is destroyed after it: the process is killed and reaped first,
  // because a cgroup that still holds a process cannot be removed. It also runs when an ASSERT
  // leaves the test early.
  struct Cleanup {
    std::vector<std::string>& dirs;
    ~Cleanup() {
      for (const auto& d : dirs) support::RemoveNetClsTree(d);
    }
  } cleanup{made};
  tasktest::ProgramCopy fern(kFern);
  ASSERT_TRUE(fern.Ok());
  pid_t pid = fern.Start();
  auto tc = task::NewTaskContext(task::Context{});
  auto r = tc.GetTasks(true);
  ASSERT_TRUE(r.has_value());
  ASSERT_LT(indexOf(r->Tasks, "", pid), r->Tasks.size());
  EXPECT_FALSE(tc.Do(r->Tasks));
  std::string cgroup;
  {
    // Each line reads number:controllers:path, so "5:net_cls:/qos_high" yields "/qos_high", the
    // text after the last colon.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
    for (std::string line; std::getline(in, line);)
      if (line.find(":net_cls:") != std::string::npos) cgroup = line.substr(line.rfind(':') + 1);
  }
  EXPECT_EQ(cgroup, "/qos_high");
  fern.Stop(pid);
}

}  // namespace
