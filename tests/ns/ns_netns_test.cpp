/*
 * Checks that work handed to another network namespace runs there while the calling thread stays
 * where it was. Namespaces are told apart by the inode behind their /proc entry, read before,
 * inside and after a call. The targets are throwaway namespaces, entered through a handle's Do or
 * directly by PID, with failing, concurrent, nested and pinned calls. The last test forks a child
 * that may not start a thread and expects an error from each attempt.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "ns/ns.h"
#include "support/support.h"

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// A network namespace belongs to a thread. /proc/self would show the main thread's, and a switch
// made on any other thread would go unnoticed.
ino_t threadNetnsInode() { return inodeOf("/proc/thread-self/ns/net"); }

TEST(NetNSDo, RunsInTheTargetAndLeavesTheCallerAlone) {
  support::TestNetns tn;
  ino_t target = inodeOf(tn.Path());
  ASSERT_NE(target, 0u);
  ino_t before = threadNetnsInode();
  ASSERT_NE(before, target);

  auto h = ns::GetNSByPid(tn.Pid());
  ASSERT_TRUE(h.has_value()) << h.error().Message();
  // One handle serves both rounds, so it must stay usable after a Do, and the caller must be left
  // alone whether or not the function fails.
  for (bool fail : {false, true}) {
    ino_t inside = 0;
    ino_t hostSeen = 0;
    auto err = (*h)->Do([&](ns::NetNS& host) {
      inside = threadNetnsInode();
      struct stat st {};
      // The handle passed in stands for the caller's namespace, so its descriptor has to show the
      // inode read in `before`.
      if (fstat(static_cast<int>(host.Fd()), &st) == 0) hostSeen = st.st_ino;
      return fail ? errors::New("fn failed") : errors::Error{};
    });
    EXPECT_EQ(static_cast<bool>(err), fail);
    EXPECT_EQ(inside, target);
    EXPECT_EQ(hostSeen, before);
    EXPECT_EQ(threadNetnsInode(), before) << "the caller's thread changed namespace";
  }
  EXPECT_FALSE((*h)->Close());
}

TEST(NetNSDo, SeesTheNamespacesInterfaces) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("dova", "dovb"));
  bool seen = false;
  auto err = ns::RunInNetNSPid(tn.Pid(), [&] {
    // /proc/sys/net shows the namespace of the thread that looks, so this lookup has to run inside
    // the callback.
    seen = access("/proc/sys/net/ipv4/conf/dova", F_OK) == 0;
    return errors::Error{};
  });
  EXPECT_FALSE(err);
  EXPECT_TRUE(seen);
  EXPECT_NE(access("/proc/sys/net/ipv4/conf/dova", F_OK), 0) << "the host must not see the namespace's veth";
}

TEST(NetNSDo, ConcurrentCallsOnDifferentHandlesStayApart) {
  support::TestNetns a, b;
  ino_t ia = inodeOf(a.Path()), ib = inodeOf(b.Path());
  // Read on the main thread, yet valid for t1 and t2 too: a new thread starts in its creator's
  // namespace.
  ino_t before = threadNetnsInode();
  std::atomic<int> wrong{0};
  auto run = [&](int pid, ino_t want) {
    for (int i = 0; i < 50; ++i) {
      auto err = ns::RunInNetNSPid(pid, [&] {
        if (threadNetnsInode() != want) ++wrong;
        return errors::Error{};
      });
      if (err) ++wrong;
      if (threadNetnsInode() != before) ++wrong;
    }
  };
  int pa = a.Pid(), pb = b.Pid();
  std::thread t1(run, pa, ia), t2(run, pb, ib);
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(NetNSDo, NestedDoReturnsToTheOuterNamespace) {
  support::TestNetns a, b;
  ino_t ia = inodeOf(a.Path()), ib = inodeOf(b.Path());
  ino_t innerSeen = 0, afterInner = 0;
  int pb = b.Pid();
  auto err = ns::RunInNetNSPid(a.Pid(), [&] {
    auto e = ns::RunInNetNSPid(pb, [&] {
      innerSeen = threadNetnsInode();
      return errors::Error{};
    });
    afterInner = threadNetnsInode();
    // Passing the inner error on lets the single check after the outer call cover both levels.
    return e;
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(innerSeen, ib);
  EXPECT_EQ(afterInner, ia);
}

}  // namespace

namespace {

// A PID freed by one process and taken by a process of another namespace:
// pinned to the namespace it had when it was found, it is not entered.
TEST(PinnedPid, IsEnteredOnlyWhileItNamesThePinnedNamespace) {
  // PID reuse is imitated without waiting for it: the PID belongs to `other`, and pinning it to
  // the inode of `found` gives the same mismatch.
  support::TestNetns found, other;
  int pid = other.Pid();
  uint64_t foundInode = inodeOf(found.Path());
  uint64_t otherInode = inodeOf(other.Path());
  ASSERT_NE(foundInode, otherInode);
  auto inode = ns::NetNSInodeOfPid(pid);
  ASSERT_TRUE(inode.has_value());
  EXPECT_EQ(*inode, otherInode);

  struct Case {
    const char* what;
    uint64_t pinned;
    bool enters;
  };
  for (const Case& c : {Case{"the PID now names another namespace", foundInode, false},
                        Case{"the PID still names its namespace", otherInode, true}}) {
    ns::PinNetNSPid(pid, c.pinned);
    bool ran = false;
    errors::Error err = ns::RunInNetNSPid(pid, [&] {
      ran = true;
      return errors::Error{};
    });
    // Unpinned before the checks so that no pin reaches the next case or the unpinned call at the
    // end.
    ns::UnpinNetNSPids();
    EXPECT_EQ(ran, c.enters) << c.what;
    EXPECT_EQ(errors::Is(err, ns::ErrNetNSChanged), !c.enters) << c.what << ": " << err.Message();
  }
  // without a pin any PID is entered
  bool ran = false;
  EXPECT_FALSE(ns::RunInNetNSPid(pid, [&] {
    ran = true;
    return errors::Error{};
  }));
  EXPECT_TRUE(ran);
}

}  // namespace

namespace {

// A pids cgroup of its own for one child process, allowing it no thread
// beyond its own; removed on destruction.
class OneTaskCgroup {
 public:
  OneTaskCgroup() : dir_("/sys/fs/cgroup/pids/" + support::UniqueName("qos-test-onetask")) {
    ok_ = ::mkdir(dir_.c_str(), 0755) == 0 && write("pids.max", "1");
  }
  ~OneTaskCgroup() {
    // rmdir fails while a process is still in the cgroup, so the child has to be reaped before
    // this object goes.
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  bool Ok() const { return ok_; }
  bool Join(pid_t pid) const { return write("cgroup.procs", std::to_string(pid)); }

 private:
  bool write(const std::string& file, const std::string& text) const {
    FILE* f = std::fopen((dir_ + "/" + file).c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    // The text is buffered, so a refusal by the kernel may surface only in fclose. It is called
    // first so that the file is closed even after a failed fputs.
    return std::fclose(f) == 0 && ok;
  }
  std::string dir_;
  bool ok_ = false;
};

// At a unit's TasksMax the worker thread cannot be started: that namespace
// operation fails, the next one is tried, and the process lives on.
TEST(NetNSDo, AThreadThatCannotStartIsTheOperationsErrorNotACrash) {
  support::TestNetns tn;
  int target = tn.Pid();  // asked before the limit: finding it starts a thread
  OneTaskCgroup limit;
  if (!limit.Ok()) GTEST_SKIP() << "no cgroup v1 pids hierarchy";
  // The pipe holds the child back until the parent has moved it into the cgroup; otherwise its
  // threads could start before the limit applies.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit only, so it never runs the destructors of the namespace and
  // cgroup objects it shares with the parent.
  if (child == 0) {
    ::close(go[1]);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(10);
    int failed = 0;
    for (int i = 0; i < 2; ++i) {
      errors::Error err = ns::RunInNetNSPid(target, [] { return errors::Error{}; });
      // EAGAIN is what thread creation reports at the limit. The exit code tells the outcomes
      // apart: 0 for two such failures, 21 for one, 20 for none.
      if (err && errors::ErrnoOf(err) == EAGAIN) ++failed;
    }
    ::_exit(failed == 2 ? 0 : 20 + failed);
  }
  ::close(go[0]);
  // The result is checked only after waitpid, so a failed join still releases and reaps the child.
  bool joined = limit.Join(child);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(joined);
  // An uncaught exception from starting the thread would abort the child, which shows here as
  // death by signal.
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
