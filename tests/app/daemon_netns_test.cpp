// The daemon's lifetime: start lines, PID file, signals, ticker, log level.
// Each daemon runs in a throwaway network namespace so that its passes never
// touch the host's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon.h"
#include "support/in_netns.h"
#include "support/support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;
// The same executable built to read QOS_TEST_TICK_MS.
const std::string kTestBinary = QOS_TEST_BINARY;
const std::string kTime = R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DaemonTest : public ::testing::Test {
 protected:
  support::Daemon& start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    d_.SetNetns(ns_.Name());
    d_.SetEnv(std::move(env));
    if (args.empty()) args = {"-log", d_.LogPath(), "-pid", d_.PidPath()};
    EXPECT_TRUE(d_.Start(args));
    return d_;
  }
  std::string dump() {
    return "log:\n" + d_.Log() + "\nstdout:\n" + d_.Stdout() + "\nstderr:\n" + d_.Stderr();
  }

  support::TestNetns ns_{"qd"};
  support::Daemon d_{kBinary};
};

TEST_F(DaemonTest, StartCreatesLogAndPidFileAndStopsOnSigterm) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  EXPECT_EQ(modeOf(d.Dir() + "/log"), 0755u);
  EXPECT_EQ(modeOf(d.LogPath()), 0644u);

  auto l = lines(d.Log());
  ASSERT_GE(l.size(), 4u) << dump();
  const std::string caller = R"([A-Za-z0-9_.]+/[A-Za-z0-9_]+\.cpp:[0-9]+)";
  EXPECT_TRUE(std::regex_match(l[0], std::regex(kTime + "\tinfo\t" + caller + "\t"))) << l[0];
  EXPECT_TRUE(std::regex_match(l[1], std::regex(kTime + "\tinfo\t" + caller + "\t-{70}"))) << l[1];
  EXPECT_TRUE(std::regex_match(
      l[2],
      std::regex(
          kTime + "\tinfo\t" + caller +
          R"(\tqos version 0\.2\.10, gitcommit [0-9a-f]{7}, buildtime [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)")))
      << l[2];
  EXPECT_TRUE(std::regex_match(
      l[3], std::regex(kTime + "\tinfo\t" + caller + "\tqos pid " + std::to_string(d.Pid()))))
      << l[3];

  // the PID file appears right after the start lines
  ASSERT_TRUE(support::WaitUntil([&] { return std::filesystem::exists(d.PidPath()); })) << dump();
  EXPECT_EQ(readFile(d.PidPath()), std::to_string(d.Pid()));
  EXPECT_EQ(modeOf(d.PidPath()), 0644u);

  EXPECT_EQ(d.Stop(SIGTERM), 0) << dump();
  EXPECT_THAT(lines(d.Log()).back(), HasSubstr("\trecv SIGTERM/SIGINT, exit now"));
  EXPECT_TRUE(std::filesystem::exists(d.PidPath())) << "the PID file stays";
  EXPECT_EQ(d.Stdout(), "");
}

TEST_F(DaemonTest, SigintEndsLikeSigterm) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  // the signals are the daemon's once its PID file names it
  ASSERT_TRUE(support::WaitUntil([&] { return std::filesystem::exists(d.PidPath()); })) << dump();
  EXPECT_EQ(d.Stop(SIGINT), 0);
  EXPECT_THAT(d.Log(), HasSubstr("\trecv SIGTERM/SIGINT, exit now\n"));
}

TEST_F(DaemonTest, ExistingLogIsAppendedTo) {
  std::filesystem::create_directories(d_.Dir() + "/log");
  std::ofstream(d_.LogPath()) << "from an earlier run\n";
  ::chmod(d_.LogPath().c_str(), 0666);
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  EXPECT_EQ(lines(d.Log()).front(), "from an earlier run");
  EXPECT_EQ(modeOf(d.LogPath()), 0644u);
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(DaemonTest, SigusrOneRaisesTheLevelWithoutRestart) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  ASSERT_TRUE(d.Signal(SIGHUP));
  ASSERT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now"));
  EXPECT_THAT(d.Log(), Not(HasSubstr("\tdebug\t")));

  ASSERT_TRUE(d.Signal(SIGUSR1));
  ASSERT_TRUE(d.WaitForLog("recv SIGUSR1, set the log level to debug")) << dump();
  ASSERT_TRUE(d.Signal(SIGHUP));
  // the forced pass now writes its debug lines
  EXPECT_TRUE(d.WaitForLog("\tdebug\t")) << dump();
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(DaemonTest, ThreeQuickSighupsGiveThreePasses) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  // The kernel holds one pending SIGHUP per process: each signal is sent
  // once the daemon has taken the one before.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d.Signal(SIGHUP));
    ASSERT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now", i + 1)) << dump();
  }
  EXPECT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now", 3)) << dump();
  EXPECT_EQ(d.Stop(), 0);
  // nothing more followed
  EXPECT_EQ(support::CountOf(d.Log(), "recv SIGHUP, reflush qos now"), 3) << dump();
}

// A flood of SIGHUPs fills the queue; the SIGTERM behind it still ends the
// daemon, after the pass under way: it goes before the SIGHUPs still
// pending, so at most the one pass begun before it is read follows.
TEST_F(DaemonTest, SigtermAfterAFloodOfSighupsIsNotLost) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(d.Signal(SIGHUP));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string sighup = "recv SIGHUP, reflush qos now";
  ASSERT_TRUE(d.WaitForLog(sighup)) << dump();
  int before = support::CountOf(d.Log(), sighup);
  ASSERT_TRUE(d.Signal(SIGTERM));
  EXPECT_EQ(d.Wait(std::chrono::seconds(10)), 0) << dump();
  int served = support::CountOf(d.Log(), sighup);
  EXPECT_GE(served, before);
  EXPECT_LE(served, before + 1) << dump();
  EXPECT_THAT(lines(d.Log()).back(), HasSubstr("recv SIGTERM/SIGINT, exit now"));
}

// Logging to "-" through a pipe whose reader goes away (a supervisor
// restarted, a pager closed): the next line meets a closed pipe, and the
// daemon lives on without its log instead of ending by SIGPIPE.
TEST_F(DaemonTest, ALogReaderThatGoesAwayDoesNotEndTheDaemon) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string pidPath = d_.PidPath();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execlp("ip", "ip", "netns", "exec", ns_.Name().c_str(), kBinary.c_str(), "-log", "-", "-pid",
             pidPath.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string seen;
  char buf[4096];
  while (seen.find("qos pid ") == std::string::npos) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ASSERT_THAT(seen, HasSubstr("qos pid ")) << seen;
  // ip execs the daemon in place: the child is the daemon
  ASSERT_TRUE(support::WaitUntil([&] { return readFile(pidPath) == std::to_string(pid); })) << readFile(pidPath);
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  pid_t ended = ::waitpid(pid, &status, WNOHANG);
  if (ended == 0) {
    ::kill(pid, SIGTERM);
    ended = ::waitpid(pid, &status, 0);
  }
  ASSERT_EQ(ended, pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DaemonTest, ReloadRightAfterThePidFileAppearsIsServed) {
  auto& d = start({});
  ASSERT_TRUE(support::WaitUntil([&] { return std::filesystem::exists(d.PidPath()); })) << dump();
  auto r = support::Run({kBinary, "-reload", "-pid", d.PidPath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now")) << dump();
  EXPECT_TRUE(d.Running()) << dump();
  EXPECT_EQ(d.Stop(), 0);
}

// The PID file's path lies in a shared directory: what is planted there is
// neither written through nor waited on.
TEST_F(DaemonTest, APlantedPidFileIsRefusedNotWrittenThrough) {
  std::string target = d_.Dir() + "/victim";
  std::ofstream(target) << "keep";
  ASSERT_EQ(::symlink(target.c_str(), d_.PidPath().c_str()), 0);
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("write pid file failed, err:open " + d.PidPath() + ": ")) << dump();
  EXPECT_EQ(readFile(target), "keep");
  EXPECT_TRUE(d.Running());
  EXPECT_EQ(d.Stop(), 0);

  std::filesystem::remove(d_.PidPath());
  ASSERT_EQ(::mkfifo(d_.PidPath().c_str(), 0644), 0);
  support::Daemon other(kBinary);
  other.SetNetns(ns_.Name());
  ASSERT_TRUE(other.Start({"-log", other.LogPath(), "-pid", d_.PidPath()}));
  EXPECT_TRUE(other.WaitForLog("write pid file failed")) << other.Log();
  EXPECT_TRUE(other.Running());
  EXPECT_EQ(other.Stop(), 0) << other.Log();
}

TEST_F(DaemonTest, TicksRunUnforcedPasses) {
  support::Daemon d(kTestBinary);
  d.SetNetns(ns_.Name());
  d.SetEnv({"QOS_TEST_TICK_MS=50"});
  ASSERT_TRUE(d.Start({"-log", d.LogPath(), "-pid", d.PidPath(), "-level", "debug"}));
  // Without a request every unforced pass is skipped as unchanged.
  EXPECT_TRUE(d.WaitForLog("configs are same, ignore to do", 3)) << d.Log();
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_EQ(support::CountOf(d.Log(), "do qos now"), 1) << d.Log();
}

TEST_F(DaemonTest, TheAgentItselfIgnoresTheTestTickSetting) {
  auto& d = start({"-log", d_.LogPath(), "-pid", d_.PidPath(), "-level", "debug"}, {"QOS_TEST_TICK_MS=50"});
  ASSERT_TRUE(d.WaitForLog("do qos now")) << dump();
  // the test build ticks within this time; the agent waits its 60 seconds
  EXPECT_FALSE(d.WaitForLog("configs are same, ignore to do", 1, std::chrono::milliseconds(500))) << dump();
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(DaemonTest, WarnLevelKeepsOnlyWarningsAndErrors) {
  auto& d = start({"-log", d_.LogPath(), "-pid", d_.PidPath(), "-level", "Warn"});
  ASSERT_TRUE(support::WaitUntil([&] { return std::filesystem::exists(d.PidPath()); })) << dump();
  ASSERT_TRUE(d.Signal(SIGHUP));
  EXPECT_EQ(d.Stop(), 0);
  ASSERT_TRUE(std::filesystem::exists(d.LogPath()));
  for (auto& l : lines(d.Log())) {
    EXPECT_TRUE(std::regex_match(l, std::regex(kTime + "\t(warn|error)\t.*"))) << l;
  }
}

TEST_F(DaemonTest, DashLogsEverythingToStandardOutput) {
  auto& d = start({"-log", "-", "-pid", d_.PidPath(), "-level", "error"});
  ASSERT_TRUE(d.WaitForStdout("qos pid ")) << dump();
  ASSERT_TRUE(d.Signal(SIGUSR1));
  ASSERT_TRUE(d.Signal(SIGHUP));
  ASSERT_TRUE(d.WaitForStdout("recv SIGHUP, reflush qos now")) << dump();
  EXPECT_EQ(d.Stop(), 0);
  auto l = lines(d.Stdout());
  ASSERT_GE(l.size(), 2u);
  const std::string fallback =
      R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z0-9_]+\.cpp:[0-9]+: )";
  EXPECT_TRUE(std::regex_match(l[0], std::regex(fallback + R"(qos version 0\.2\.10, .*)"))) << l[0];
  EXPECT_TRUE(std::regex_match(l[1], std::regex(fallback + "qos pid " + std::to_string(d.Pid())))) << l[1];
  // no level filter: info lines pass although the level is error
  EXPECT_THAT(d.Stdout(), HasSubstr(": recv SIGUSR1, set the log level to debug\n"));
  EXPECT_THAT(d.Stdout(), HasSubstr(": recv SIGTERM/SIGINT, exit now\n"));
  EXPECT_FALSE(std::filesystem::exists(d_.Dir() + "/log"));
}

TEST_F(DaemonTest, InaccessibleLogPathFallsBackToStandardOutput) {
  std::ofstream(d_.Dir() + "/plain") << "";
  std::string path = d_.Dir() + "/plain/qos.log";
  auto& d = start({"-log", path, "-pid", d_.PidPath()});
  ASSERT_TRUE(d.WaitForStdout("qos pid ")) << dump();
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_EQ(d.Stderr(), "access log failed, err:stat " + path + ": not a directory\n");
}

// The service manager's side of the readiness protocol: a datagram socket
// bound in the daemon's namespace (an abstract name belongs to a network
// namespace), at a path or, for a name starting '@', an abstract name.
class NotifySocket {
 public:
  NotifySocket(const std::string& nsPath, const std::string& name) {
    support::RunInNetns(nsPath, [&] {
      fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, name.data(), name.size());
      if (name[0] == '@') addr.sun_path[0] = '\0';
      auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // The next datagram, or nullopt when none comes in time.
  std::optional<std::string> Next(int timeoutMs = 10000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
};

uint64_t monotonicUsec() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// READY=1 once the first pass is done, RELOADING=1 (with the time) and
// READY=1 around a SIGHUP pass, STOPPING=1 on SIGTERM; at a path and at an
// abstract name.
TEST_F(DaemonTest, TellsTheServiceManagerWhenReadyReloadingAndStopping) {
  for (std::string name : {d_.Dir() + "/notify", "@qos-notify-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    NotifySocket sock(ns_.Path(), name);
    ASSERT_TRUE(sock.Ok());
    auto& d = start({"-log", d_.LogPath(), "-pid", d_.PidPath(), "-level", "debug"}, {"NOTIFY_SOCKET=" + name});
    EXPECT_EQ(sock.Next(), "READY=1") << dump();
    // the last line of a pass without a request
    EXPECT_THAT(d.Log(), HasSubstr("no task found")) << "ready before the first pass was done";

    uint64_t before = monotonicUsec();
    ASSERT_TRUE(d.Signal(SIGHUP));
    auto reloading = sock.Next();
    ASSERT_TRUE(reloading) << dump();
    uint64_t after = monotonicUsec();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*reloading, m, std::regex("RELOADING=1\nMONOTONIC_USEC=([0-9]+)"))) << *reloading;
    uint64_t usec = std::stoull(m[1]);
    EXPECT_GE(usec, before);
    EXPECT_LE(usec, after);
    EXPECT_EQ(sock.Next(), "READY=1") << dump();
    EXPECT_EQ(support::CountOf(d.Log(), "no task found"), 2) << "ready before the reload pass was done\n" << dump();

    ASSERT_TRUE(d.Signal(SIGTERM));
    EXPECT_EQ(sock.Next(), "STOPPING=1") << dump();
    EXPECT_EQ(d.Wait(), 0) << dump();
    EXPECT_EQ(sock.Next(100), std::nullopt);
    std::filesystem::remove(d_.LogPath());
  }
}

// A socket that cannot be reached is logged; the daemon runs on.
TEST_F(DaemonTest, AnUnreachableNotifySocketIsLoggedNotFatal) {
  auto& d = start({}, {"NOTIFY_SOCKET=" + d_.Dir() + "/none"});
  ASSERT_TRUE(d.WaitForLog("notify service manager failed, err:notify " + d_.Dir() + "/none: ")) << dump();
  ASSERT_TRUE(d.Signal(SIGHUP));
  ASSERT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now")) << dump();
  EXPECT_TRUE(d.Running());
  EXPECT_EQ(d.Stop(), 0) << dump();
}

}  // namespace
