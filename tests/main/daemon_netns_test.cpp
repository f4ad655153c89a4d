// The daemon's lifetime: start lines, PID file, signals, ticker, log level.
// Each daemon runs in a throwaway network namespace so that its passes never
// touch the host's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon.h"
#include "support/support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;
const std::string kTime = R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})";

// Splits text at newlines. getline drops the newline, so "a\nb\n" gives two entries and no empty
// third one. Empty text gives an empty vector, on which front() and back() must not be called.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Masks off the file type but keeps the setuid, setgid and sticky bits, so a regular file's
// 0100644 becomes 0644. A failed stat gives 0, which equals none of the modes expected below.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Returns the bytes untrimmed, so a comparison with the result also catches a stray trailing
// newline. A file that cannot be opened reads as "".
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DaemonTest : public ::testing::Test {
 protected:
  // Empty args select the default command line; a test that passes its own has to name the log and
  // PID file itself. The namespace and environment are set before Start, which launches the
  // daemon. The returned reference is d_ itself, so tests may mix both names.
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

  // Declared before d_ and so destroyed after it: the namespace object outlives the daemon object
  // that was started in it.
  support::TestNetns ns_{"qd"};
  support::Daemon d_{kBinary};
};

TEST_F(DaemonTest, StartCreatesLogAndPidFileAndStopsOnSigterm) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  EXPECT_EQ(modeOf(d.Dir() + "/log"), 0755u);
  EXPECT_EQ(modeOf(d.LogPath()), 0644u);

  auto l = lines(d.Log());
  // The start lines are read by index below, so a shorter log has to end the test here.
  ASSERT_GE(l.size(), 4u) << dump();
  const std::string caller = R"([A-Za-z0-9_.]+/[A-Za-z0-9_]+\.cpp:[0-9]+)";
  // regex_match must cover the whole line, so the first start line carries an empty message:
  // nothing may follow the tab after the caller.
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
  for (int i = 0; i < 200 && !std::filesystem::exists(d.PidPath()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(d.PidPath()), std::to_string(d.Pid()));
  EXPECT_EQ(modeOf(d.PidPath()), 0644u);

  EXPECT_EQ(d.Stop(SIGTERM), 0) << dump();
  // back() also shows that nothing is logged after the exit line.
  EXPECT_THAT(lines(d.Log()).back(), HasSubstr("\trecv SIGTERM/SIGINT, exit now"));
  EXPECT_TRUE(std::filesystem::exists(d.PidPath())) << "the PID file stays";
  EXPECT_EQ(d.Stdout(), "");
}

TEST_F(DaemonTest, SigintEndsLikeSigterm) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  EXPECT_EQ(d.Stop(SIGINT), 0);
  EXPECT_THAT(d.Log(), HasSubstr("\trecv SIGTERM/SIGINT, exit now\n"));
}

TEST_F(DaemonTest, ExistingLogIsAppendedTo) {
  std::filesystem::create_directories(d_.Dir() + "/log");
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the daemon starts.
  std::ofstream(d_.LogPath()) << "from an earlier run\n";
  ::chmod(d_.LogPath().c_str(), 0666);
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  EXPECT_EQ(lines(d.Log()).front(), "from an earlier run");
  // The file was set to 0666 above, so 0644 shows that the daemon also resets the mode of a log it
  // did not create.
  EXPECT_EQ(modeOf(d.LogPath()), 0644u);
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(DaemonTest, SigusrOneRaisesTheLevelWithoutRestart) {
  auto& d = start({});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  ASSERT_TRUE(d.Signal(SIGHUP));
  ASSERT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now"));
  // This has to be checked before SIGUSR1 is sent, since debug lines are expected from then on.
  EXPECT_THAT(d.Log(), Not(HasSubstr("\tdebug\t")));

  ASSERT_TRUE(d.Signal(SIGUSR1));
  // Waiting for this line makes sure the new level is in force before the next pass is requested.
  ASSERT_TRUE(d.WaitForLog("recv SIGUSR1, set the log level to debug")) << dump();
  ASSERT_TRUE(d.Signal(SIGHUP));
  // the forced pass now writes its debug lines
  EXPECT_TRUE(d.WaitForLog("\tdebug\t")) << dump();
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(DaemonTest, ThreeQuickSighupsGiveThreePasses) {
  // Every pass lasts 300 ms, so the signals arrive while one runs.
  auto& d = start({}, {"QOS_TEST_PASS_DELAY_MS=300"});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // inside the first pass
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d.Signal(SIGHUP));
    // A standard signal that is already pending is not queued a second time, so the gap lets the
    // daemon take each SIGHUP before the next. The three go out at about 50, 70 and 90 ms, well
    // inside the 300 ms pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now", 3)) << dump();
  // nothing more follows
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The 400 ms pause outlasts one 300 ms pass, so a fourth request waiting behind the third would
  // have shown up by now.
  EXPECT_EQ(support::CountOf(d.Log(), "recv SIGHUP, reflush qos now"), 3) << dump();
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(DaemonTest, SigtermDuringAPassEndsAfterIt) {
  auto& d =
      start({"-log", d_.LogPath(), "-pid", d_.PidPath(), "-level", "debug"}, {"QOS_TEST_PASS_DELAY_MS=400"});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // first pass over
  // The clock starts before the SIGHUP so that the whole 400 ms pass is measured. The bound of 350
  // ms below leaves 50 ms of slack.
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(d.Signal(SIGHUP));
  ASSERT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now"));
  ASSERT_TRUE(d.Signal(SIGTERM));
  // SIGTERM has already been sent, so this only waits for the exit instead of calling Stop.
  EXPECT_EQ(d.Wait(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(350))
      << "the daemon ended before the pass did";
  auto l = lines(d.Log());
  EXPECT_THAT(l.back(), HasSubstr("recv SIGTERM/SIGINT, exit now"));
}

TEST_F(DaemonTest, ReloadRightAfterThePidFileAppearsIsServed) {
  auto& d = start({}, {"QOS_TEST_PASS_DELAY_MS=300"});
  for (int i = 0; i < 1000 && !std::filesystem::exists(d.PidPath()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A second process of the same binary finds the daemon through the PID file alone. The 1 ms
  // polling above makes its request arrive as soon as possible after the file appears.
  auto r = support::Run({kBinary, "-reload", "-pid", d.PidPath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now")) << dump();
  // The default action of SIGHUP ends a process, so a PID file published before the handler is in
  // place would show up here as a dead daemon.
  EXPECT_TRUE(d.Running()) << dump();
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(DaemonTest, TicksRunUnforcedPassesAndCoalesce) {
  // A 50 ms tick while every pass takes 300 ms: ticks that fall due during a
  // pass collapse into one.
  auto& d = start({"-log", d_.LogPath(), "-pid", d_.PidPath(), "-level", "debug"},
                  {"QOS_TEST_TICK_MS=50", "QOS_TEST_PASS_DELAY_MS=300"});
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(d.Stop(), 0);
  // Without a request every unforced pass is skipped as unchanged.
  int forced = support::CountOf(d.Log(), "do qos now");
  int unforced = support::CountOf(d.Log(), "configs are same, ignore to do");
  EXPECT_EQ(forced, 1) << dump();
  // In 1500 ms about five passes of 300 ms fit, the first of them forced, which leaves around four
  // unforced ones. The bounds of 2 and 6 allow for a slow or fast machine; one pass per tick would
  // give about 30.
  EXPECT_GE(unforced, 2) << dump();
  EXPECT_LE(unforced, 6) << dump();
}

TEST_F(DaemonTest, WarnLevelKeepsOnlyWarningsAndErrors) {
  auto& d = start({"-log", d_.LogPath(), "-pid", d_.PidPath(), "-level", "Warn"});
  // The start lines may be filtered out at this level, so the PID file serves as the sign that the
  // daemon is up.
  for (int i = 0; i < 500 && !std::filesystem::exists(d.PidPath()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(d.Signal(SIGHUP));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(d.Stop(), 0);
  // The loop below passes on an empty log, so the file's existence is checked separately.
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
  // The format on standard output differs from the log file's: slashes in the date, no
  // milliseconds, no level, and a bare file name as the caller.
  const std::string fallback =
      R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z0-9_]+\.cpp:[0-9]+: )";
  EXPECT_TRUE(std::regex_match(l[0], std::regex(fallback + R"(qos version 0\.2\.10, .*)"))) << l[0];
  // Pid() is read after Stop, so it must still give the PID of the daemon that has ended.
  EXPECT_TRUE(std::regex_match(l[1], std::regex(fallback + "qos pid " + std::to_string(d.Pid())))) << l[1];
  // no level filter: info lines pass although the level is error
  EXPECT_THAT(d.Stdout(), HasSubstr(": recv SIGUSR1, set the log level to debug\n"));
  EXPECT_THAT(d.Stdout(), HasSubstr(": recv SIGTERM/SIGINT, exit now\n"));
  EXPECT_FALSE(std::filesystem::exists(d_.Dir() + "/log"));
}

TEST_F(DaemonTest, InaccessibleLogPathFallsBackToStandardOutput) {
  // A regular file in the place of a directory makes stat fail with ENOTDIR even for root, whom
  // permission bits would not stop.
  std::ofstream(d_.Dir() + "/plain") << "";
  std::string path = d_.Dir() + "/plain/qos.log";
  auto& d = start({"-log", path, "-pid", d_.PidPath()});
  ASSERT_TRUE(d.WaitForStdout("qos pid ")) << dump();
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_EQ(d.Stderr(), "access log failed, err:stat " + path + ": Not a directory\n");
}

}  // namespace
