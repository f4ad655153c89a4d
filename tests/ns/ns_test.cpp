/*
 * Checks how namespace handles are opened, used and closed, and which error each failure gives,
 * without creating a namespace: the tests use the process's own, a plain file, or paths that do
 * not exist. A handle comes from a pid, a path or the current thread, runs functions through Do,
 * and refuses further use once closed. RunInNetNSPid joins opening and running, so its tests also
 * check that the function is not called when opening fails.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ns/ns.h"

namespace {

// The namespace inode of the calling thread.
ino_t threadNetnsInode() {
  struct stat st {};
  // ASSERT_EQ cannot be used in a function that returns a value. After a failed stat the zeroed
  // struct makes the result 0.
  EXPECT_EQ(stat("/proc/thread-self/ns/net", &st), 0);
  return st.st_ino;
}

TEST(GetNSByPid, PidBelowOneIsInvalidAndOpensNothing) {
  for (int pid : {0, -1, -4242}) {
    auto r = ns::GetNSByPid(pid);
    ASSERT_FALSE(r.has_value()) << pid;
    EXPECT_TRUE(errors::Is(r.error(), errors::ErrNetnsPidInvalid)) << pid;
    EXPECT_EQ(r.error().Message(), "netns pid invalid");
  }
}

TEST(GetNSByPid, VanishedPidIsPathNotExist) {
  // PIDs never exceed pid_max (at most 2^22), so this one has no process.
  auto r = ns::GetNSByPid(99999999);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(ns::IsNSPathNotExistErr(r.error())) << r.error().Message();
  EXPECT_FALSE(ns::IsNSPathNotNSErr(r.error()));
  EXPECT_TRUE(errors::IsNotExist(r.error()));
  EXPECT_EQ(r.error().Message(), "failed to Statfs \"/proc/99999999/ns/net\": no such file or directory");
}

TEST(GetNS, OrdinaryFileIsNotANamespace) {
  // The pid in the name keeps test processes running at the same time from sharing the file.
  std::string path = (std::filesystem::temp_directory_path() / fmt::format("nsfile{}", getpid())).string();
  { std::ofstream(path) << "x"; }
  auto r = ns::GetNS(path);
  // Removed before the assertions, so that a failing one, which leaves the test at once, does not
  // leave the file behind.
  std::remove(path.c_str());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(ns::IsNSPathNotNSErr(r.error())) << r.error().Message();
  EXPECT_FALSE(ns::IsNSPathNotExistErr(r.error()));
  // "unknown FS magic on %q: %x": the file-system type in lower-case hex.
  std::string msg = r.error().Message();
  std::string prefix = fmt::format("unknown FS magic on \"{}\": ", path);
  ASSERT_EQ(msg.rfind(prefix, 0), 0u) << msg;
  // The number depends on the file system that holds the temporary directory, so only its digits
  // are checked, not its value.
  std::string hex = msg.substr(prefix.size());
  EXPECT_FALSE(hex.empty());
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
}

TEST(GetNS, QuotesOddPathsInErrors) {
  auto r = ns::GetNS("/nonexistent/a\"b\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "failed to Statfs \"/nonexistent/a\\\"b\\n\": no such file or directory");
}

// The result is an error, so false means that the path was accepted.
TEST(IsNSorErr, AcceptsNamespaceFilesOfProcAndNsfs) {
  // /proc/self/ns/net is a proc symlink whose target lives on nsfs; a bind
  // mount under /var/run/netns would be nsfs too.
  EXPECT_FALSE(ns::IsNSorErr("/proc/self/ns/net"));
  EXPECT_FALSE(ns::IsNSorErr("/proc/self"));  // proc itself passes the type test
  EXPECT_TRUE(ns::IsNSorErr("/"));
}

TEST(NetNS, CurrentHandleReportsPathAndDescriptor) {
  auto h = ns::GetCurrentNS();
  ASSERT_TRUE(h.has_value()) << h.error().Message();
  // Pid and thread id are spelled out because "self" would mean another thread when the path is
  // opened from there.
  std::string want = fmt::format("/proc/{}/task/{}/ns/net", getpid(), gettid());
  EXPECT_EQ((*h)->Path(), want);
  auto fd = (*h)->Fd();
  // All bits set is what Fd returns for a closed handle, as the last check of this test shows.
  ASSERT_NE(fd, ~uintptr_t{0});
  EXPECT_GE(fcntl(static_cast<int>(fd), F_GETFD), 0);
  EXPECT_TRUE(fcntl(static_cast<int>(fd), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE((*h)->Close());
  EXPECT_EQ((*h)->Fd(), ~uintptr_t{0});
}

TEST(NetNS, ClosedHandleRefusesCloseSetAndDo) {
  auto h = ns::GetNS("/proc/self/ns/net");
  ASSERT_TRUE(h.has_value());
  ASSERT_FALSE((*h)->Close());
  std::string want = "\"/proc/self/ns/net\" has already been closed";
  EXPECT_EQ((*h)->Close().Message(), want);
  EXPECT_EQ((*h)->Set().Message(), want);
  bool ran = false;
  // The refusal has to come before the function is started, which the flag checks.
  EXPECT_EQ((*h)->Do([&] {
                  ran = true;
                  return errors::Error{};
                })
                .Message(),
            want);
  EXPECT_FALSE(ran);
}

// The error must come back as the same one and not wrapped in a new message, so that callers can
// still compare it.
TEST(NetNS, DoReturnsTheFunctionsErrorUnchanged) {
  auto h = ns::GetNS("/proc/self/ns/net");
  ASSERT_TRUE(h.has_value());
  const errors::Error mine = errors::New("mine");
  ino_t before = threadNetnsInode();
  errors::Error got = (*h)->Do([&] { return mine; });
  EXPECT_TRUE(errors::Is(got, mine));
  EXPECT_EQ(threadNetnsInode(), before);
  EXPECT_FALSE((*h)->Close());
}

// Changing the namespace of a thread affects only that thread, so Do works on a different one and
// the caller never has to be switched back. The handle passed in refers to the caller's thread,
// not to the worker.
TEST(NetNS, DoRunsOnAnotherThreadAndHandsOverTheCallersNamespace) {
  auto h = ns::GetNS("/proc/self/ns/net");
  ASSERT_TRUE(h.has_value());
  pid_t caller = gettid();
  pid_t worker = 0;
  std::string hostPath;
  EXPECT_FALSE((*h)->Do([&](ns::NetNS& host) {
    worker = gettid();
    hostPath = host.Path();
    return errors::Error{};
  }));
  EXPECT_NE(worker, 0);
  EXPECT_NE(worker, caller);
  EXPECT_EQ(hostPath, fmt::format("/proc/{}/task/{}/ns/net", getpid(), caller));
  EXPECT_FALSE((*h)->Close());
}

// Pid 0 means no change of namespace, so no second thread is involved, unlike with Do on a handle.
TEST(RunInNetNSPid, PidZeroRunsOnTheCallingThread) {
  pid_t ran = 0;
  EXPECT_FALSE(ns::RunInNetNSPid(0, [&] {
    ran = gettid();
    return errors::Error{};
  }));
  EXPECT_EQ(ran, gettid());
}

TEST(RunInNetNSPid, NegativePidFailsWithoutRunning) {
  bool ran = false;
  auto err = ns::RunInNetNSPid(-1, [&] {
    ran = true;
    return errors::Error{};
  });
  EXPECT_TRUE(errors::Is(err, errors::ErrNetnsPidInvalid));
  EXPECT_FALSE(ran);
}

// A function that returns a Result passes its value through on success. When opening fails, the
// same Result type carries the open error and the function is not run.
TEST(RunInNetNSPid, ValueFormGivesTheResultOrTheOpenError) {
  auto seven = ns::RunInNetNSPid(0, [] { return errors::Result<int>(7); });
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(*seven, 7);

  bool ran = false;
  auto none = ns::RunInNetNSPid(-1, [&] {
    ran = true;
    return errors::Result<int>(7);
  });
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(errors::Is(none.error(), errors::ErrNetnsPidInvalid));
  EXPECT_FALSE(ran);
}

// Opening by path skips the check for pids below one: -1 is put into the path, and the failure is
// a missing path instead of ErrNetnsPidInvalid.
TEST(RunInNetNSPid, ByPathANegativePidFailsOnThePath) {
  auto err = ns::RunInNetNSPid(
      -1, [] { return errors::Error{}; }, ns::OpenBy::kPath);
  EXPECT_TRUE(ns::IsNSPathNotExistErr(err)) << err.Message();
  EXPECT_EQ(err.Message().rfind("failed to Statfs \"/proc/-1/ns/net\"", 0), 0u) << err.Message();
}

}  // namespace
