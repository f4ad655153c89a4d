/*
 * Checks task discovery and Do without a Docker Engine or real cgroups. A temporary folder stands
 * in for /proc, the net_cls mount and the file system root, and detail::Paths hands these to
 * probeNetCls and newTaskContext. DOCKER_HOST names a socket that does not exist, so no container
 * of the test machine can slip into a result. That variable is state of the whole process: the
 * tests set it before GetTasks and unset it before the first ASSERT, since a failing ASSERT
 * returns at once and would leave it to later tests.
 */
#include "task/task.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "log_capture.h"
#include "tempdir.h"
#include "task/process.h"

namespace {

using task::TaskType;

// Values outside the known range, such as 5 and -1, must give "unknown" and must not count as
// containers, so a bad number is never handled as one.
TEST(TaskType, TextAndContainerKind) {
  struct Case {
    int value;
    const char* text;
    bool container;
  };
  const Case cases[] = {
      {0, "container", true},      {1, "process", false}, {2, "containerHR", true}, {3, "containerVM", true},
      {4, "dockerindocker", true}, {5, "unknown", false}, {7, "unknown", false},    {-1, "unknown", false},
  };
  for (const auto& c : cases) {
    auto t = static_cast<TaskType>(c.value);
    EXPECT_EQ(task::String(t), c.text) << c.value;
    EXPECT_EQ(task::IsContainerTask(t), c.container) << c.value;
  }
}

// The null second argument stands for a host without net_cls. Do must then report no error even
// for a process task that has a pid and a priority.
TEST(TaskContext, DoWithoutNetClsDoesNothing) {
  task::TaskContext tc(task::Context{}, nullptr);
  auto t = std::make_shared<task::Task>();
  t->Type = task::TaskTypeProcess;
  t->Pid = 1;
  t->Priority = 1;
  EXPECT_FALSE(tc.Do({t}));
}

TEST(TaskContext, WithoutNetClsNoProcessTaskIsEverReturned) {
  tasktest::TempDir dir;
  // A listed program "runs" in the fake process table; its file is root's.
  std::string root = dir.Dir("root");
  std::string file = dir.File("root/quorlen/bin/fernlink", "#!/bin/true\n");
  ::chmod(file.c_str(), 0755);
  // As in a real /proc, the program is found through the exe link, and the folder name 10 becomes
  // the task's Pid.
  dir.Link("proc/10/exe", file);
  // In order: the process table, the net_cls mount point and the root under which program files
  // are looked up. The second is deliberately not created.
  task::detail::Paths paths{dir.Path() + "/proc", dir.Path() + "/no-net_cls", root};
  // The probe runs before the log capture starts, so the single message counted below comes from
  // newTaskContext or a later call.
  task::detail::NetClsSetup setup = task::detail::probeNetCls(paths);
  setenv("DOCKER_HOST", "unix:///nonexistent/qos-test-docker.sock", 1);
  tasktest::LogCapture log;
  task::TaskContext tc = task::detail::newTaskContext(task::Context{}, setup, paths);
  auto r = tc.GetTasks(true);
  EXPECT_FALSE(tc.Do({}));
  std::string text = log.Take();
  unsetenv("DOCKER_HOST");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Tasks.empty());
  EXPECT_EQ(tasktest::Count(text, "the cgroup fs not mount, or cgroup version not v1"), 1u) << text;
  // The file must not open: without net_cls, neither making the context nor Do may create groups
  // at the missing mount point.
  EXPECT_FALSE(std::ifstream(dir.Path() + "/no-net_cls/qos_high/net_cls.classid").good());

  // The same host with net_cls: the program is listed, after the (absent) containers.
  dir.Dir("net_cls");
  // Only this path changes between the two halves, so the task that now appears is due to net_cls
  // alone.
  paths.NetCls = dir.Path() + "/net_cls";
  setenv("DOCKER_HOST", "unix:///nonexistent/qos-test-docker.sock", 1);
  task::TaskContext with =
      task::detail::newTaskContext(task::Context{}, task::detail::probeNetCls(paths), paths);
  tasktest::LogCapture quiet;
  auto r2 = with.GetTasks(true);
  auto r3 = with.GetTasks(false);
  unsetenv("DOCKER_HOST");
  ASSERT_TRUE(r2.has_value());
  ASSERT_EQ(r2->Tasks.size(), 1u);
  EXPECT_EQ(r2->Tasks[0]->Pid, 10);
  ASSERT_TRUE(r3.has_value());
  EXPECT_TRUE(r3->Tasks.empty());
  EXPECT_FALSE(with.Do(r2->Tasks));
  // In the fake tree cgroup.procs is a plain file, so the pid that Do writes stays there and can
  // be read back as "10".
  EXPECT_EQ(dir.Read("net_cls/qos_high/cgroup.procs"), "10");
}

// Without net_cls, htb matches the listed programs by their own cgroup v2
// group and moves none of them; without htb, or in the root group, none is
// a task.
TEST(TaskContext, WithoutNetClsHtbMatchesListedProgramsByTheirV2Group) {
  tasktest::TempDir dir;
  std::string root = dir.Dir("root");
  std::string file = dir.File("root/quorlen/bin/fernlink", "#!/bin/true\n");
  ::chmod(file.c_str(), 0755);
  // Pid 10 is the one process meant to be matched: its group is not the root and has a folder
  // under the fake v2 mount.
  dir.Link("proc/10/exe", file);
  dir.File("proc/10/cgroup", "0::/system.slice/fernlink.service\n");
  dir.Link("proc/11/exe", file);
  dir.File("proc/11/cgroup", "0::/\n");
  // Pid 12 has a space in its group path, and no such folder is made, so it must be left out as
  // well.
  dir.Link("proc/12/exe", file);
  dir.File("proc/12/cgroup", "0::/a b\n");
  // a group that is not in the mounted hierarchy (any more)
  dir.Link("proc/13/exe", file);
  dir.File("proc/13/cgroup", "0::/system.slice/gone.service\n");
  std::string v2 = dir.Dir("cg2");
  std::string group = dir.Dir("cg2/system.slice/fernlink.service");
  // The v2 mount point is taken from this line: "cgroup2" after the dash is the file system type,
  // and the fifth field is the folder where the hierarchy is mounted.
  dir.File("proc/self/mountinfo", "30 1 0:26 / " + v2 + " rw,nosuid - cgroup2 cgroup2 rw\n");
  task::detail::Paths paths{dir.Path() + "/proc", dir.Path() + "/no-net_cls", root};
  setenv("DOCKER_HOST", "unix:///nonexistent/qos-test-docker.sock", 1);
  tasktest::LogCapture log;
  task::TaskContext tc = task::detail::newTaskContext(task::Context{}, task::detail::probeNetCls(paths), paths);
  // The two calls differ only in the last argument. True allows matching by v2 group and yields
  // pid 10; false yields no task on the same host.
  auto htb = tc.GetTasks(true, true);
  auto ptb = tc.GetTasks(true, false);
  std::string text = log.Take();
  unsetenv("DOCKER_HOST");
  ASSERT_TRUE(htb.has_value());
  ASSERT_EQ(htb->Tasks.size(), 1u) << text;
  EXPECT_EQ(htb->Tasks[0]->Pid, 10);
  EXPECT_EQ(htb->Tasks[0]->Type, task::TaskTypeProcess);
  EXPECT_EQ(htb->Tasks[0]->Priority, 1u);
  EXPECT_EQ(htb->Tasks[0]->CgroupPath, "/system.slice/fernlink.service");
  // the group the rule is written for: one made again under the path is another
  struct stat st {};
  // CgroupIno has to equal the inode of the group's folder, so a folder made again under the same
  // path can be told apart.
  ASSERT_EQ(::stat(group.c_str(), &st), 0);
  EXPECT_EQ(htb->Tasks[0]->CgroupIno, static_cast<uint64_t>(st.st_ino));
  ASSERT_TRUE(ptb.has_value());
  EXPECT_TRUE(ptb->Tasks.empty());
  EXPECT_FALSE(tc.Do(htb->Tasks));
  EXPECT_FALSE(std::ifstream(dir.Path() + "/no-net_cls/qos_high/cgroup.procs").good());

  // without a mounted v2 hierarchy no path can be matched
  ASSERT_EQ(::unlink((dir.Path() + "/proc/self/mountinfo").c_str()), 0);
  // A new context is made after the removal, so nothing that tc may have read from mountinfo can
  // carry over.
  task::TaskContext bare = task::detail::newTaskContext(task::Context{}, task::detail::probeNetCls(paths), paths);
  setenv("DOCKER_HOST", "unix:///nonexistent/qos-test-docker.sock", 1);
  auto none = bare.GetTasks(true, true);
  unsetenv("DOCKER_HOST");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->Tasks.empty());
}

TEST(TaskContext, EngineUnreachableStillListsNothingElseAndSucceeds) {
  // No process lister, no Engine at the address: discovery yields nothing
  // but does not fail.
  setenv("DOCKER_HOST", "unix:///nonexistent/qos-test-docker.sock", 1);
  task::TaskContext tc(task::Context{}, nullptr);
  tasktest::LogCapture log;
  auto r = tc.GetTasks(true);
  std::string text = log.Take();
  unsetenv("DOCKER_HOST");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->Tasks.empty());
  EXPECT_TRUE(r->NetNSPids.empty());
  // One failed listing leaves two messages in the log, and the call still succeeds with empty
  // results.
  EXPECT_NE(text.find("list all container failed, err:"), std::string::npos) << text;
  EXPECT_NE(text.find("list container task failed, err:"), std::string::npos) << text;
}

// An address the client cannot use is an error of the whole call, unlike an Engine that merely
// does not answer.
TEST(TaskContext, BadClientEnvironmentFailsAndLogsTwice) {
  setenv("DOCKER_HOST", "ssh://somewhere", 1);
  task::TaskContext tc(task::Context{}, nullptr);
  tasktest::LogCapture log;
  auto r = tc.GetTasks(true);
  std::string text = log.Take();
  unsetenv("DOCKER_HOST");
  EXPECT_FALSE(r.has_value());
  // The context is made before the capture begins, so both messages come from the one GetTasks
  // call.
  EXPECT_EQ(tasktest::Count(text, "new docker client failed, err:"), 2u) << text;
}

}  // namespace
