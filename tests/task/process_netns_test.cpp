// Process tasks and the net_cls priority groups on the real kernel: real
// processes, real cgroup v1 groups (made below a throwaway group of the real
// net_cls hierarchy).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log_capture.h"
#include "program_copy.h"
#include "support/docker.h"
#include "support/e2e.h"
#include "support/support.h"
#include "task/process.h"

namespace {

using namespace task::detail;

// Both paths are rows of the priority table with priority 1, so their processes belong in
// qos_high.
const std::string kFern = "/quorlen/bin/fernlink";
const std::string kDuneFern = "/dunerock_base/quorlen/bin/fernlink";

// A file that cannot be opened gives an empty string, which then shows up as a mismatch in the
// comparison.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The net_cls group of a process, relative to the hierarchy's root.
std::string netClsGroupOf(pid_t pid) {
  std::istringstream lines(readText("/proc/" + std::to_string(pid) + "/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    auto a = line.find(':');
    auto b = line.find(':', a + 1);
    // A line reads "10:net_cls:/docker/abc", and the part after the second colon is returned. The
    // controller field has to match exactly, so "net_cls,net_prio" is passed over.
    if (a != std::string::npos && b != std::string::npos && line.substr(a + 1, b - a - 1) == "net_cls")
      return line.substr(b + 1);
  }
  // Also reached when the process is gone, because its cgroup file then reads as empty.
  return "";
}

class RealNetCls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mount.Ok()) << "no cgroup v1 net_cls hierarchy at " << support::kNetClsRoot;
    ASSERT_TRUE(root.Ok()) << root.Dir();
    paths.NetCls = root.Dir();
    setup = probeNetCls(paths);
    ASSERT_TRUE(setup.Available);
  }
  // Only the NetCls path was replaced in SetUp, so listing still goes through the real process
  // table.
  ProcessTaskContext Lister() { return ProcessTaskContext(task::Context{}, setup, paths); }
  static bool Has(const task::TaskList& tasks, pid_t pid) {
    return std::any_of(tasks.begin(), tasks.end(), [&](const auto& t) { return t->Pid == pid; });
  }

  // The order of these members matters: the hierarchy has to be mounted before root is made below
  // it, and rel has to exist before root takes its name. Destruction runs the other way round.
  support::NetClsMount mount;
  std::string rel = support::UniqueName("qos-test-groups");
  support::NetClsGroup root{rel};
  Paths paths;
  NetClsSetup setup;
};

TEST_F(RealNetCls, ListedProgramIsFoundAndMovedIntoHigh) {
  tasktest::ProgramCopy fern(kFern);
  ASSERT_TRUE(fern.Ok());
  pid_t pid = fern.Start();
  ASSERT_GT(pid, 0);
  auto lister = Lister();
  auto tasks = lister.List();
  ASSERT_TRUE(tasks.has_value()) << tasks.error().Message();
  // The machine may run other listed programs, so the task is looked up by pid and not by
  // position.
  auto it = std::find_if(tasks->begin(), tasks->end(), [&](const auto& t) { return t->Pid == pid; });
  ASSERT_NE(it, tasks->end());
  EXPECT_EQ((*it)->TaskName, kFern);
  EXPECT_EQ((*it)->Priority, 1u);
  EXPECT_TRUE(std::is_sorted(tasks->begin(), tasks->end(),
                             [](const auto& a, const auto& b) { return a->Pid < b->Pid; }));

  EXPECT_FALSE(lister.Do(*tasks));
  EXPECT_EQ(netClsGroupOf(pid), "/" + rel + "/qos_high");
  // The kernel prints class ids in decimal.
  EXPECT_EQ(readText(root.Dir() + "/qos_high/net_cls.classid"), "4294901761\n");
  // Again: an unchanged class id and a process already in place are harmless.
  EXPECT_FALSE(lister.Do(*tasks));
  EXPECT_EQ(netClsGroupOf(pid), "/" + rel + "/qos_high");
}

TEST_F(RealNetCls, ProcessGoneBeforeDoIsLoggedAndOthersStillMove) {
  tasktest::ProgramCopy fern(kFern);
  tasktest::ProgramCopy dune(kDuneFern);
  ASSERT_TRUE(fern.Ok());
  ASSERT_TRUE(dune.Ok());
  pid_t gone = fern.Start();
  pid_t stays = dune.Start();
  auto lister = Lister();
  auto tasks = lister.List();
  ASSERT_TRUE(tasks.has_value());
  ASSERT_TRUE(Has(*tasks, gone));
  ASSERT_TRUE(Has(*tasks, stays));
  // Stopping it between List() and Do() leaves a task whose pid no longer exists.
  fern.Stop(gone);

  tasktest::LogCapture log;
  // A process that cannot be moved is reported in the log, not in the returned error.
  EXPECT_FALSE(lister.Do(*tasks));
  std::string text = log.Take();
  EXPECT_EQ(tasktest::Count(text, "add process to cgroup net_cls failed, pid:" + std::to_string(gone) +
                                      ", cgroup:" + root.Dir() + "/qos_high, process:" + kFern + ", err:"),
            1u)
      << text;
  EXPECT_EQ(netClsGroupOf(stays), "/" + rel + "/qos_high");
}

TEST_F(RealNetCls, GroupsAreSetUpWithNoListedProgramRunning) {
  auto lister = Lister();
  // An empty task list still creates the three groups and writes their class ids, 0xffff0001 to
  // 0xffff0003 in decimal.
  EXPECT_FALSE(lister.Do({}));
  EXPECT_EQ(readText(root.Dir() + "/qos_high/net_cls.classid"), "4294901761\n");
  EXPECT_EQ(readText(root.Dir() + "/qos_mid/net_cls.classid"), "4294901762\n");
  EXPECT_EQ(readText(root.Dir() + "/qos_low/net_cls.classid"), "4294901763\n");
}

TEST_F(RealNetCls, OnlyTheResolvedExecutablePathCounts) {
  // A copy elsewhere, and a link at the listed path to another program.
  tasktest::ProgramCopy elsewhere("/tmp/" + support::UniqueName("qos-copy") + "/fernlink");
  ASSERT_TRUE(elsewhere.Ok());
  pid_t copy = elsewhere.Start();
  std::string dir = "/quorlen/bin";
  bool madeQuorlen = access("/quorlen", F_OK) != 0;
  ASSERT_TRUE(madeQuorlen) << "/quorlen exists on this machine; not touching it";
  ASSERT_EQ(support::Run({"mkdir", "-p", dir}).status, 0);
  ASSERT_EQ(symlink("/bin/sleep", kFern.c_str()), 0);
  pid_t viaLink = fork();
  if (viaLink == 0) {
    execl(kFern.c_str(), kFern.c_str(), "100000", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The listing must see the link's program after its exec, not the test's
  // own forked copy before it.
  std::error_code ec;
  std::string sleepPath = std::filesystem::canonical("/bin/sleep", ec).string();
  std::string procExe = "/proc/" + std::to_string(viaLink) + "/exe";
  bool execed = support::WaitUntil([&] {
    std::error_code e;
    return std::filesystem::read_symlink(procExe, e).string() == sleepPath;
  });
  auto tasks = Lister().List();
  kill(viaLink, SIGKILL);
  waitpid(viaLink, nullptr, 0);
  support::Run({"rm", "-rf", "/quorlen"});
  ASSERT_TRUE(execed) << procExe << " never read " << sleepPath;
  ASSERT_TRUE(tasks.has_value());
  EXPECT_FALSE(Has(*tasks, copy));
  EXPECT_FALSE(Has(*tasks, viaLink));
}

// Any local user can make /proc/<pid>/exe read as a table path: a copy of a
// program at that path in a user and mount namespace of their own. Only the
// file at the path in the agent's own namespace counts, whether or not the
// genuine program is installed there.
TEST_F(RealNetCls, AProgramAtATablePathOfAnotherMountNamespaceIsNoTask) {
  support::MountNsImpostor impostor;
  ASSERT_TRUE(impostor.Ready());
  auto lister = Lister();
  auto tasks = lister.List();
  ASSERT_TRUE(tasks.has_value());
  EXPECT_FALSE(Has(*tasks, impostor.Pid())) << "nothing at the path here";

  tasktest::ProgramCopy fern(kFern);
  ASSERT_TRUE(fern.Ok());
  pid_t genuine = fern.Start();
  tasks = lister.List();
  ASSERT_TRUE(tasks.has_value());
  EXPECT_TRUE(Has(*tasks, genuine));
  EXPECT_FALSE(Has(*tasks, impostor.Pid())) << "another file than the one at the path here";

  // handed to Do as if it had been listed, it is not moved either
  auto t = std::make_shared<task::Task>();
  t->Type = task::TaskTypeProcess;
  t->Pid = impostor.Pid();
  t->Priority = 1;
  t->TaskName = kFern;
  tasktest::LogCapture log;
  EXPECT_FALSE(lister.Do({t}));
  EXPECT_NE(netClsGroupOf(impostor.Pid()), "/" + rel + "/qos_high");
  EXPECT_EQ(tasktest::Count(log.Take(), "the process no longer runs the listed program"), 1u);
}

}  // namespace
