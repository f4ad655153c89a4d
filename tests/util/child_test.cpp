// Child processes: output, time limit, stop request, and that nothing the
// child started outlives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "util/util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The process id keeps test programs running at the same time apart, and the suffix keeps the
// tests of one program apart.
std::string tempPath(const std::string& what) {
  return "/tmp/qos-child-test-" + std::to_string(::getpid()) + "-" + what;
}

// A process id written by the child's script; 0 when there is none yet.
pid_t readPid(const std::string& path) {
  // Tries for about 2 s, 200 times 10 ms. The shell creates the file before it writes the number,
  // so an empty file counts as not ready.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(path);
    pid_t p = 0;
    if (in >> p && p > 0) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Signal 0 only probes whether the process exists. A killed process stays visible until it is
// reaped, so the probe is repeated for about 2 s before the helper counts as alive.
bool gone(pid_t p) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(p, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A shell that starts a helper holding the output pipes open, then never
// returns: what a hung iptables with a helper of its own looks like.
std::vector<std::string> hangingShell(const std::string& pidFile) {
  // "$!" is the process id of the background sleep. The final exec puts the second sleep in the
  // shell's place, so killing the direct child alone would leave the helper running.
  return {"/bin/sh", "-c", "sleep 1000 & echo $! > " + pidFile + "; exec sleep 1000"};
}

TEST(RunChild, CollectsBothStreamsAndTheStatus) {
  util::ChildOptions opts;
  auto r = util::RunChild({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, opts);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Out, "out\n");
  EXPECT_EQ(r->Err, "err\n");
  ASSERT_TRUE(WIFEXITED(r->Status));
  EXPECT_EQ(WEXITSTATUS(r->Status), 3);

  // With merging, the error text lands in Out in the order written, and Err stays empty.
  // searchPath lets the bare name "sh" be found.
  opts.mergeStderr = true;
  opts.searchPath = true;
  r = util::RunChild({"sh", "-c", "echo out; echo err >&2"}, opts);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Out, "out\nerr\n");
  EXPECT_EQ(r->Err, "");
}

TEST(RunChild, AChildThatNeverReturnsIsKilledWithItsHelpersAtTheLimit) {
  std::string pidFile = tempPath("helper");
  util::ChildOptions opts;
  opts.limit = std::chrono::milliseconds(300);
  auto start = Clock::now();
  auto r = util::RunChild(hangingShell(pidFile), opts);
  auto took = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), util::ErrTimeLimit)) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "/bin/sh: killed after 300 ms: time limit exceeded");
  // The helper would hold the pipes open for 1000 s, so returning within 3 s shows that RunChild
  // does not wait for them to close after the kill.
  EXPECT_LT(took, std::chrono::seconds(3));
  pid_t helper = readPid(pidFile);
  ::unlink(pidFile.c_str());
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(gone(helper)) << "helper " << helper << " outlived the child";
}

TEST(RunChild, AChildThatClosesItsOutputButStaysIsStillBounded) {
  util::ChildOptions opts;
  opts.limit = std::chrono::milliseconds(300);
  auto start = Clock::now();
  // Both streams reach their end at once while the process lives on, so the limit must also cover
  // the wait for the exit and not just the reading.
  auto r = util::RunChild({"/bin/sh", "-c", "exec >/dev/null 2>&1; exec sleep 1000"}, opts);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), util::ErrTimeLimit)) << r.error().Message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// The stop flag is process-wide and never cleared: the test runs in a child.
TEST(RunChild, AStopRequestEndsTheChildAtOnceAndStartsNoOther) {
  std::string pidFile = tempPath("stop-helper");
  pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    // RunChild blocks the calling thread, so the stop has to come from another one, 200 ms after
    // the start.
    std::thread signaller([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      util::RequestStop();
    });
    util::ChildOptions opts;
    // Far beyond the 2 s allowed below, so the time limit cannot be what ends the child.
    opts.limit = std::chrono::seconds(60);
    auto start = Clock::now();
    auto r = util::RunChild(hangingShell(pidFile), opts);
    auto took = Clock::now() - start;
    signaller.join();
    // Checks made in the forked process would not reach the test program's results, so failures
    // travel as bits of the exit status: 5, for instance, means a wrong ending (1) and a child
    // started after the stop (4).
    int code = 0;
    if (r.has_value() || !errors::Is(r.error(), util::ErrStopRequested)) code |= 1;
    if (took > std::chrono::seconds(2)) code |= 2;
    // The touched file is a second witness: it would exist if the program ran, whatever RunChild
    // returned.
    auto again = util::RunChild({"/bin/sh", "-c", "touch " + pidFile + ".started"}, opts);
    if (again.has_value() || !errors::Is(again.error(), util::ErrStopRequested)) code |= 4;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  pid_t helper = readPid(pidFile);
  // Looked up before the files are removed, and they are removed before the checks that can end
  // the test, so a failure leaves nothing in /tmp.
  bool started = ::access((pidFile + ".started").c_str(), F_OK) == 0;
  ::unlink(pidFile.c_str());
  ::unlink((pidFile + ".started").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "not ended by the stop request";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the stop request took more than 2 s";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "a child was started after the stop request";
  EXPECT_FALSE(started);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(gone(helper));
}

// A failed start comes back as an error with the system's reason, not as a child with an exit
// status; an empty argument list is an error as well.
TEST(RunChild, AProgramThatCannotStartIsAnError) {
  auto r = util::RunChild({"/nonexistent/program"}, util::ChildOptions{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "fork/exec /nonexistent/program: no such file or directory");
  EXPECT_FALSE(util::RunChild({}, util::ChildOptions{}).has_value());
}

}  // namespace
