// The built executable's one-shot behaviour: usage, version, parse errors,
// -reload.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/daemon.h"
#include "support/support.h"

namespace {

using ::testing::MatchesRegex;

const std::string kBinary = QOS_BINARY;

// Runs the built binary with args after the program name and returns its exit status, standard
// output and standard error.
support::CommandResult qos(std::vector<std::string> args) {
  args.insert(args.begin(), kBinary);
  return support::Run(args);
}

// Covers both dash forms and the explicit boolean values. With -h and -v together help wins, and
// -v=false does not count as a version request.
TEST(Cli, HelpPrintsUsageToStandardError) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--h"}, {"-h", "-v"}, {"-h=true", "-v"}, {"-help"}, {"--help"}, {"-v=false", "-h"}}) {
    auto r = qos(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, app::Usage(kBinary)) << args[0];
  }
}

TEST(Cli, UsageHeadingNamesTheProgramAsInvoked) {
  auto dir = std::filesystem::path(kBinary).parent_path();
  // The second "sh" becomes $0 and the folder $1, so a path with spaces stays one argument. The
  // usage text must then show "./qos", not the full path.
  auto r = support::Run({"sh", "-c", "cd \"$1\" && ./qos -h", "sh", dir.string()});
  EXPECT_EQ(r.status, 0);
  // The heading is exactly 16 characters long, the newline included.
  EXPECT_EQ(r.err.substr(0, 16), "Usage of ./qos:\n");
  EXPECT_EQ(r.err, app::Usage("./qos"));
}

// Parsing stops at the first plain argument or at "--", so the -bogus behind them is never looked
// at. Directly after -v it is an error, as RejectedCommandLineExitsTwo checks.
TEST(Cli, VersionLine) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"-v"}, {"--v"}, {"-v=1", "-list"}, {"-v", "x", "-bogus"}, {"-v", "--", "-bogus"}}) {
    auto r = qos(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Fatal on purpose: back() on an empty string is undefined.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // MatchesRegex has to match the whole string, so the newline checked above is cut off first.
    EXPECT_THAT(r.out.substr(0, r.out.size() - 1),
                MatchesRegex(R"(qos version 0\.2\.10, gitcommit [0-9a-f]{7}, )"
                             R"(buildtime [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)"));
  }
}

// Any local user can plant the serial-number file in /tmp, which every
// invocation reads: a FIFO, a link or a huge sparse file there must neither
// hang nor exhaust the command. Run with a private /tmp.
TEST(Cli, APlantedSerialNumberFileNeverHangsACommand) {
  for (const char* plant :
       {"mkfifo /tmp/.efuse_sn", "ln -s /dev/zero /tmp/.efuse_sn", "truncate -s 1G /tmp/.efuse_sn"}) {
    // the binary is run through a descriptor opened before the private
    // /tmp hides it (a build tree may itself lie under /tmp)
    std::string script = std::string("exec 3<\"$0\" && mount -t tmpfs qos-cli /tmp && ") + plant +
                         " && exec /proc/self/fd/3 -v";
    // The mount namespace keeps the tmpfs away from the host's /tmp, and creating it needs the
    // privilege to mount. A command that hangs is ended by timeout after 20 seconds with status
    // 124, which fails the status check.
    auto r = support::Run(
        {"timeout", "20", "unshare", "-m", "--propagation", "private", "sh", "-c", script, kBinary});
    EXPECT_EQ(r.status, 0) << plant << ": " << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("qos version ")) << plant;
  }
}

// A bad flag is reported before anything else acts: even with -v or -list on the line, standard
// output stays empty. Standard error is the error line followed by the full usage.
TEST(Cli, RejectedCommandLineExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-v", "-bogus"}, "flag provided but not defined: -bogus"},
      {{"-netns", "abc"}, "invalid value \"abc\" for flag -netns: parse error"},
      {{"-reload=maybe"}, "invalid boolean value \"maybe\" for -reload: parse error"},
      {{"-pid"}, "flag needs an argument: -pid"},
      {{"-compat", "hfsc", "-list"}, "invalid value \"hfsc\" for flag -compat: must be tbf or htb"},
      {{"-compat="}, "invalid value \"\" for flag -compat: must be tbf or htb"},
  };
  for (const auto& c : cases) {
    auto r = qos(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "\n" + app::Usage(kBinary));
  }
}

// Gives each test its own temporary folder and PID file path, and at most one child process, which
// is killed and reaped at the end.
class Reload : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a literal.
    char tmpl[] = "/tmp/qosreloadXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    pidPath_ = dir_ + "/qos.pid";
  }
  void TearDown() override {
    // The guard matters: kill with pid 0 would signal the test's own process group, and -1, from a
    // failed fork, nearly every process.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a following reload() reads it.
  void writePid(const std::string& text) { std::ofstream(pidPath_, std::ios::trunc) << text; }
  support::CommandResult reload() { return qos({"-reload", "-pid", pidPath_}); }
  // A process that a SIGHUP would end.
  pid_t startSleep() {
    child_ = ::fork();
    if (child_ == 0) {
      // If exec fails, _exit ends the child without running the test program's exit handlers a
      // second time.
      execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    return child_;
  }
  bool childAlive() {
    int st = 0;
    // With WNOHANG, 0 means the child exists and has not ended. A child that did end is reaped
    // here and its pid returned, which gives false.
    return ::waitpid(child_, &st, WNOHANG) == 0;
  }

  std::string dir_;
  std::string pidPath_;
  pid_t child_ = 0;
};

TEST_F(Reload, BadPidFilesAreIgnoredSilently) {
  pid_t sleeper = startSleep();
  // Some entries begin like a number: with sleeper 4321 the last is "4321.0", which a lenient
  // parser would take for a live process. The twenty nines exceed 64 bits, and 0 and -1 would
  // address process groups if passed to kill.
  std::vector<std::string> contents = {
      "", "0", "-1", "abc", "12abc", " ", "0x10", "99999999999999999999", fmt::format("{}.0", sleeper)};
  auto r = reload();  // no file at all
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  for (const auto& text : contents) {
    writePid(text);
    r = reload();
    EXPECT_EQ(r.status, 0) << "pid file:" << text;
    EXPECT_EQ(r.out + r.err, "") << "pid file:" << text;
  }
  EXPECT_TRUE(childAlive());
}

// Opening a FIFO without a writer normally blocks, and /dev/zero never reaches its end; reload
// must give up quietly on both.
TEST_F(Reload, APidFileThatIsNoRegularFileNeverHangs) {
  ASSERT_EQ(::mkfifo(pidPath_.c_str(), 0644), 0);
  auto start = std::chrono::steady_clock::now();
  auto r = reload();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // symlink fails if the path exists, so the FIFO has to go first.
  std::filesystem::remove(pidPath_);
  ASSERT_EQ(::symlink("/dev/zero", pidPath_.c_str()), 0);
  r = reload();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(Reload, AnotherProgramIsNotSignalled) {
  pid_t sleeper = startSleep();
  // once it runs sleep, not the test's own executable
  ASSERT_TRUE(support::WaitUntil([&] {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", ec);
    return !ec && target.filename() == "sleep";
  }));
  writePid(std::to_string(sleeper));
  auto r = reload();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // A wrongly sent SIGHUP would need a moment to end the sleeper, so checking at once could miss
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(childAlive()) << "SIGHUP reached a process that is not qos";
}

// The counterpart to the tests above: the PID names a real daemon, so the signal must arrive. The
// daemon writes its own PID file elsewhere; reload() reads the fixture's, whose surrounding blanks
// must be accepted.
TEST_F(Reload, RunningDaemonGetsSighup) {
  support::Daemon d(kBinary);
  ASSERT_TRUE(d.Start({"-log", d.LogPath(), "-pid", d.PidPath()}));
  ASSERT_TRUE(d.WaitForLog("qos pid ")) << d.Log() << d.Stdout() << d.Stderr();
  // padded the way an editor or echo might leave it
  std::string pid = "  " + std::to_string(d.Pid()) + "\n";
  writePid(pid);
  auto r = reload();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // Waits for the line, since the daemon may log it only after the reload command has exited.
  EXPECT_TRUE(d.WaitForLog("recv SIGHUP, reflush qos now")) << d.Log();
  EXPECT_EQ(d.Stop(), 0);
}

}  // namespace
