/*
 * Checks the start-up probe of the net_cls groups, the listing of host programs and their move
 * into priority groups, all on plain folders in a temporary directory instead of the kernel's. The
 * fixture lays out a process table, a net_cls folder and a root folder, and probes them. Tests
 * then plant programs and exe links, call List or Do, and read back the tasks, the group files and
 * the captured log. Since no kernel stands behind the files, they hold just the text that was
 * written, which is why class ids read back in hex here.
 */
#include "task/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_capture.h"
#include "tempdir.h"

namespace {

using namespace task::detail;

// Both paths are keys of the program table that StartUpCheck spells out, so a process linked to
// either can become a task.
const std::string kFern = "/quorlen/bin/fernlink";
const std::string kElm = "/app/system/tavel.plugin-elm.ipk/bin/elmscan";

TEST(ProcessTable, StartUpCheck) {
  tasktest::TempDir dir;
  Paths missing{dir.Path() + "/proc", dir.Path() + "/nothing-here", ""};
  NetClsSetup none = probeNetCls(missing);
  // Without the net_cls folder the probe reports not available and leaves the program table empty
  // as well.
  EXPECT_FALSE(none.Available);
  EXPECT_TRUE(none.Table.empty());

  Paths present{dir.Path() + "/proc", dir.Dir("net_cls"), ""};
  NetClsSetup s = probeNetCls(present);
  ASSERT_TRUE(s.Available);
  EXPECT_EQ(s.Groups[0], present.NetCls + "/qos_high");
  EXPECT_EQ(s.Groups[1], present.NetCls + "/qos_mid");
  EXPECT_EQ(s.Groups[2], present.NetCls + "/qos_low");
  // The upper 16 bits are the major number 0xffff and the lower 16 the group's index plus one:
  // index 0 gives 0xffff0001, index 2 gives 0xffff0003.
  EXPECT_EQ(groupClassId(0), 0xffff0001u);
  EXPECT_EQ(groupClassId(2), 0xffff0003u);
  const char* rows[] = {
      "/app/system/tavel.plugin-alder.ipk/bin/alder_agent",
      "/app/system/tavel.plugin-aldersafe.ipk/bin/alder_agent_safe",
      "/app/system/tavel.plugin-bramble.ipk/bin/bramble_go",
      "/app/system/tavel.plugin-cedar.ipk/bin/cedar",
      "/app/system/tavel.plugin-dogwood.ipk/bin/dogwood",
      "/app/system/tavel.plugin-elm.ipk/bin/elmscan",
      "/app/system/tavel.plugin-elm.ipk/bin/elmwalk",
      "/app/system/tavel.plugin-elm.ipk/bin/elmback",
      "/app/system/tavel.plugin-elm.ipk/bin/elmecho",
      "/quorlen/bin/fernlink",
      "/dunerock_base/quorlen/bin/fernlink",
      "/app/system/tavel.plugin-hazel.ipk/bin/hazelroute",
  };
  // With the size fixed at 12 and each of the 12 distinct rows found below, the table can hold no
  // other path.
  ASSERT_EQ(s.Table.size(), 12u);
  for (const char* r : rows) {
    auto it = s.Table.find(r);
    ASSERT_NE(it, s.Table.end()) << r;
    EXPECT_EQ(it->second->Priority, 1) << r;
    EXPECT_EQ(it->second->ExeSuffix, "") << r;
    // One shared row record.
    EXPECT_EQ(it->second, s.Table.begin()->second);
  }
}

// A fake process table whose "exe" links lead to the table's files below a
// root folder of the test's own (files owned by root, mode 0755).
class FakeHost : public ::testing::Test {
 protected:
  // Files made here belong to the user running the test, and the listing refuses table files that
  // are not root's, so without root the tests are skipped. The probe has to come after the paths
  // are set, because the group folders are derived from NetCls.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the table's files must be root's";
    paths.Proc = dir.Dir("proc");
    paths.NetCls = dir.Dir("net_cls");
    paths.Root = dir.Dir("root");
    setup = probeNetCls(paths);
    ASSERT_TRUE(setup.Available);
    for (const auto& exe : {kFern, kElm}) Install(exe);
  }
  // Takes setup and paths as they are at the call, so a test that alters either one does so before
  // asking for a lister.
  ProcessTaskContext Lister() { return ProcessTaskContext(task::Context{}, setup, paths); }
  // The file of a table path, under the root folder.
  std::string Install(const std::string& exe, mode_t mode = 0755) {
    // The table path starts with a slash, so kFern lands at root/quorlen/bin/fernlink below the
    // temporary folder. The chmod afterwards sets the exact mode, as it is not subject to the
    // umask.
    std::string file = dir.File("root" + exe, "#!/bin/true\n");
    ::chmod(file.c_str(), mode);
    return file;
  }
  // Process pid runs the file at path (below the root folder).
  void Runs(int64_t pid, const std::string& exe) {
    // Runs(20, kElm) makes proc/20/exe point at kElm below the root folder. A symlink needs no
    // existing target, so odd targets can be planted too.
    dir.Link("proc/" + std::to_string(pid) + "/exe", paths.Root + exe);
  }

  tasktest::TempDir dir;
  Paths paths;
  NetClsSetup setup;
};

TEST_F(FakeHost, ListFindsTableProgramsInPidOrder) {
  Runs(300, kFern);
  Runs(20, kElm);
  Runs(1000, kFern);                       // same program twice
  // The copy is installed like a genuine program, with the same owner and mode, so its path is
  // what rules pid 21 out.
  Install("/tmp/copy/fernlink");
  Runs(21, "/tmp/copy/fernlink");          // a copy elsewhere
  // The kernel adds this suffix to the exe link once the running file is unlinked. The pid gives
  // no task, even though a good file still sits at kFern.
  Runs(22, kFern + " (deleted)");          // replaced on disk
  Install("/QUORLEN/bin/fernlink");
  Runs(23, "/QUORLEN/bin/fernlink");       // compared byte for byte
  dir.Dir("proc/24");                      // exe unreadable
  dir.Link("proc/25/exe", kFern);          // the path outside the root folder
  Runs(999999999, kFern);
  dir.Link("proc/self/exe", paths.Root + kFern);  // not a process id
  dir.Dir("proc/net");
  auto lister = Lister();
  tasktest::LogCapture log;
  auto tasks = lister.List();
  // Taken before the checks, so that gtest's output for a failed one is not swallowed by the
  // capture.
  std::string text = log.Take();
  ASSERT_TRUE(tasks.has_value()) << tasks.error().Message();
  ASSERT_EQ(tasks->size(), 4u);
  // The order is numeric: sorted as text, 1000 would come before 20.
  const int64_t pids[] = {20, 300, 1000, 999999999};
  const std::string exes[] = {kElm, kFern, kFern, kFern};
  for (size_t i = 0; i < 4; ++i) {
    const auto& t = *(*tasks)[i];
    EXPECT_EQ(t.Type, task::TaskTypeProcess);
    EXPECT_EQ(t.Pid, pids[i]);
    EXPECT_EQ(t.TaskName, exes[i]);
    EXPECT_EQ(t.Priority, 1u);
    EXPECT_EQ(t.NetNSPid, 0);
    EXPECT_EQ(t.TaskId, "");
    EXPECT_EQ(t.AppId, "");
    EXPECT_EQ(t.UId, 0);
    EXPECT_EQ(t.NetClsId, 0u);
    EXPECT_EQ(t.HrId, 0);
  }
  EXPECT_NE(text.find("add task, type:process, pid:20, priority:1, exe:" + kElm), std::string::npos) << text;
}

TEST_F(FakeHost, ListFailsWhenTheProcessTableIsUnreadable) {
  // Only the process table is missing; setup was probed earlier and stays available.
  paths.Proc = dir.Path() + "/no-proc";
  auto lister = Lister();
  tasktest::LogCapture log;
  auto tasks = lister.List();
  std::string text = log.Take();
  EXPECT_FALSE(tasks.has_value());
  EXPECT_NE(text.find("list processes failed, err:open " + paths.Proc), std::string::npos) << text;
}

// Builds a task by hand, so that Do can be given ones a listing would not yield, such as pid 0 or
// priority 7.
std::shared_ptr<task::Task> processTask(int64_t pid, uint32_t prio, const std::string& exe) {
  auto t = std::make_shared<task::Task>();
  t->Type = task::TaskTypeProcess;
  t->Pid = pid;
  t->Priority = prio;
  t->TaskName = exe;
  return t;
}

// A listed program's file that others could change, or that is not root's,
// gives nobody High.
TEST_F(FakeHost, ATableFileThatIsNotRootsOrIsWritableByOthersGivesNoTask) {
  // Each case breaks a single rule: the first has a good mode but a foreign owner, the others are
  // root's but add the write bit for group (0020) or for others (0002).
  struct Case {
    uid_t owner;
    mode_t mode;
    const char* why;
  } cases[] = {
      {65534, 0755, "owned by uid 65534, not by root"},
      {0, 0775, "mode 0775 lets group or others write it"},
      {0, 0757, "mode 0757 lets group or others write it"},
  };
  Runs(30, kFern);
  for (const auto& c : cases) {
    // Mode and owner are both set again in each round, so the foreign owner of the first case does
    // not carry over into the next two.
    std::string file = Install(kFern, c.mode);
    ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
    tasktest::LogCapture log;
    auto tasks = Lister().List();
    std::string text = log.Take();
    ASSERT_TRUE(tasks.has_value());
    EXPECT_TRUE(tasks->empty()) << c.why;
    EXPECT_EQ(tasktest::Count(text, "refuse host program, exe:" + kFern + ", err:" + file + ": " + c.why), 1u)
        << text;
  }
}

// A PID listed as a table program and handed to another process before the
// move: the new process does not get High.
TEST_F(FakeHost, APidThatRunsAnotherProgramByTheMoveIsNotMoved) {
  Runs(11, kFern);
  auto lister = Lister();
  auto tasks = lister.List();
  ASSERT_TRUE(tasks.has_value());
  ASSERT_EQ(tasks->size(), 1u);
  // This file is also root's with mode 0755, so the refusal comes from the changed program and not
  // from its permissions. The old exe link must be removed before the new one, as a symlink cannot
  // be made over an existing name.
  Install("/home/user/evil");
  ::unlink((paths.Proc + "/11/exe").c_str());
  Runs(11, "/home/user/evil");
  tasktest::LogCapture log;
  EXPECT_FALSE(lister.Do(*tasks));
  std::string text = log.Take();
  EXPECT_EQ(dir.Read("net_cls/qos_high/cgroup.procs"), "");
  EXPECT_EQ(tasktest::Count(text, "add process to cgroup net_cls failed, pid:11, cgroup:" + paths.NetCls +
                                      "/qos_high, process:" + kFern +
                                      ", err:the process no longer runs the listed program: "),
            1u)
      << text;
}

TEST_F(FakeHost, DoWritesGroupsAndMovesProcessTasksOnly) {
  auto container = std::make_shared<task::Task>();
  container->Type = task::TaskTypeContainer;
  container->Pid = 77;
  container->Priority = 2;
  Runs(11, kFern);
  Runs(12, kElm);
  Runs(13, kElm);
  auto lister = Lister();
  tasktest::LogCapture log;
  // Priority n goes to group index n - 1: pid 11 to qos_high, pid 12 to qos_low. Pid 0, the
  // container and priority 7 are passed over without failing the call.
  EXPECT_FALSE(lister.Do({processTask(11, 1, kFern), container, processTask(0, 1, kFern),
                          processTask(12, 3, kElm), processTask(13, 7, kElm)}));
  std::string text = log.Take();
  EXPECT_EQ(dir.Read("net_cls/qos_high/net_cls.classid"), "0xffff0001");
  EXPECT_EQ(dir.Read("net_cls/qos_mid/net_cls.classid"), "0xffff0002");
  EXPECT_EQ(dir.Read("net_cls/qos_low/net_cls.classid"), "0xffff0003");
  // A plain folder keeps only the last write; cgroup.procs takes each one.
  EXPECT_EQ(dir.Read("net_cls/qos_high/cgroup.procs"), "11");
  EXPECT_EQ(dir.Read("net_cls/qos_low/cgroup.procs"), "12");
  // The container's priority 2 would map to qos_mid, so an empty read shows that its type kept it
  // out.
  EXPECT_EQ(dir.Read("net_cls/qos_mid/cgroup.procs"), "");
  EXPECT_NE(text.find("add process to cgroup net_cls, pid:11, cgroup:" + paths.NetCls +
                      "/qos_high, prio:1, process:" + kFern),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("pid:77"), std::string::npos) << text;
  EXPECT_NE(text.find("pid:13"), std::string::npos) << text;  // no group for priority 7: logged, skipped
}

TEST_F(FakeHost, DoReusesExistingGroupsAndWritesAgain) {
  // The old text is longer than the 10 characters of the new id, so a write that did not truncate
  // would leave a tail behind.
  dir.File("net_cls/qos_high/net_cls.classid", "stale-and-longer-than-before");
  dir.Dir("net_cls/qos_mid");
  auto lister = Lister();
  tasktest::LogCapture log;
  EXPECT_FALSE(lister.Do({}));
  EXPECT_EQ(dir.Read("net_cls/qos_high/net_cls.classid"), "0xffff0001");
  EXPECT_EQ(dir.Read("net_cls/qos_mid/net_cls.classid"), "0xffff0002");
}

// An htb root knows only classes of its own major number: the groups then
// name its priority classes, and a later pass of classful mode names its own.
TEST_F(FakeHost, DoWritesTheMajorNumberItIsGiven) {
  Runs(11, kFern);
  auto lister = Lister();
  tasktest::LogCapture log;
  // The second argument replaces the upper half of the class ids: 0xffee gives 0xffee0001 to
  // 0xffee0003.
  EXPECT_FALSE(lister.Do({processTask(11, 1, kFern)}, 0xffee));
  EXPECT_EQ(dir.Read("net_cls/qos_high/net_cls.classid"), "0xffee0001");
  EXPECT_EQ(dir.Read("net_cls/qos_mid/net_cls.classid"), "0xffee0002");
  EXPECT_EQ(dir.Read("net_cls/qos_low/net_cls.classid"), "0xffee0003");
  EXPECT_EQ(dir.Read("net_cls/qos_high/cgroup.procs"), "11");
  // Without the argument the major number is 0xffff again, so the earlier value does not stick to
  // the lister.
  EXPECT_FALSE(lister.Do({}));
  EXPECT_EQ(dir.Read("net_cls/qos_low/net_cls.classid"), "0xffff0003");
}

TEST_F(FakeHost, DoStopsWhenAGroupCannotBeMade) {
  // qos_mid cannot be created: its parent folder does not exist.
  setup.Groups[1] = paths.NetCls + "/missing-parent/qos_mid";
  auto lister = Lister();
  tasktest::LogCapture log;
  auto err = lister.Do({processTask(11, 1, kFern)});
  std::string text = log.Take();
  EXPECT_TRUE(err);
  // Making a folder below a missing parent fails with ENOENT, and the returned error still carries
  // that kind.
  EXPECT_TRUE(errors::IsNotExist(err));
  // Groups are set up in order, so qos_high was finished before qos_mid failed.
  EXPECT_EQ(dir.Read("net_cls/qos_high/net_cls.classid"), "0xffff0001");
  EXPECT_EQ(dir.Read("net_cls/qos_high/cgroup.procs"), "");  // nobody moved
  EXPECT_NE(text.find("mkdir cgroup failed, dir:" + setup.Groups[1] + ", err:"), std::string::npos) << text;
}

TEST_F(FakeHost, DoStopsWhenAClassIdCannotBeWritten) {
  dir.Dir("net_cls/qos_high/net_cls.classid");  // a folder where the file should be
  auto lister = Lister();
  tasktest::LogCapture log;
  auto err = lister.Do({processTask(11, 1, kFern)});
  std::string text = log.Take();
  EXPECT_TRUE(err);
  EXPECT_NE(text.find("write cgroup net_cls.classid failed, err:"), std::string::npos) << text;
  // The failure at the first group ends the call, so qos_mid never receives its class id.
  EXPECT_EQ(dir.Read("net_cls/qos_mid/net_cls.classid"), "");
}

TEST_F(FakeHost, DoGoesOnWhenOneProcessCannotBeMoved) {
  Runs(11, kFern);
  Runs(12, kElm);
  dir.Dir("net_cls/qos_low/cgroup.procs");  // writes there fail
  auto lister = Lister();
  tasktest::LogCapture log;
  // The task that fails comes first, so pid 11 arriving in qos_high proves that the loop went on.
  // A failed move is logged and not returned as an error.
  EXPECT_FALSE(lister.Do({processTask(12, 3, kElm), processTask(11, 1, kFern)}));
  std::string text = log.Take();
  EXPECT_NE(text.find("add process to cgroup net_cls failed, pid:12, cgroup:" + paths.NetCls +
                      "/qos_low, process:" + kElm + ", err:"),
            std::string::npos)
      << text;
  EXPECT_EQ(dir.Read("net_cls/qos_high/cgroup.procs"), "11");
}

}  // namespace
