#include "iptables/core/core.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/iptables_standin.h"
#include "util/util.h"

namespace iptables::core {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// ---- version text -------------------------------------------------------

struct VersionCase {
  const char* text;
  int64_t v1, v2, v3;
  const char* mode;
};

TEST(ExtractIptablesVersion, FindsFirstVersionAndMode) {
  const VersionCase cases[] = {
      {"iptables v1.8.9 (nf_tables)\n", 1, 8, 9, "nf_tables"},
      {"iptables v1.8.9 (legacy)\n", 1, 8, 9, "legacy"},
      {"iptables v1.4.10\n", 1, 4, 10, "legacy"},
      {"ip6tables v1.6.0   (nf_tables)", 1, 6, 0, "nf_tables"},
      {"iptables v1.8.7 (nf_tables): v2.0.0 (other)", 1, 8, 7, "nf_tables"},
      {"iptables v1.8.7 (", 1, 8, 7, "legacy"},
      {"xtables-multi v12.34.56", 12, 34, 56, "legacy"},
  };
  for (const auto& c : cases) {
    auto v = detail::extractIptablesVersion(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().Message();
    EXPECT_EQ(v->v1, c.v1) << c.text;
    EXPECT_EQ(v->v2, c.v2) << c.text;
    EXPECT_EQ(v->v3, c.v3) << c.text;
    EXPECT_EQ(v->mode, c.mode) << c.text;
  }
}

// A "v" must stand directly before three dotted numbers, so "1.8.9" fails for want of the "v" and
// "v.1.2.3" for the dot after it. The error repeats the input in full, even when it is empty.
TEST(ExtractIptablesVersion, RejectsTextWithoutThreeDottedNumbers) {
  for (const char* text : {"iptables 1.8.9", "iptables v1.8", "", "v.1.2.3", "iptables vx.y.z"}) {
    auto v = detail::extractIptablesVersion(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().Message(), std::string("no iptables version found in string: ") + text);
  }
}

// Twenty nines do not fit in 64 bits, where the largest signed value has 19 digits. The parse has
// to report this instead of wrapping or clamping to some version.
TEST(ExtractIptablesVersion, RejectsNumbersBeyondRange) {
  auto v = detail::extractIptablesVersion("iptables v99999999999999999999.1.1");
  ASSERT_FALSE(v.has_value());
}

// ---- counter prefix -----------------------------------------------------

TEST(FilterRuleOutput, MovesCountersBehindTheRule) {
  // Only a complete "[digits:digits]" at the very start and followed by a space is moved; any
  // deviation returns the line unchanged. For "[1:2] " the remaining rule is empty, so the result
  // starts with the space that joins the counters on.
  const std::pair<const char*, const char*> cases[] = {
      {"[5:300] -A QoS -j RETURN", "-A QoS -j RETURN -c 5 300"},
      {"[0:0] -A OUTPUT -j QoS", "-A OUTPUT -j QoS -c 0 0"},
      {"[1:2] ", " -c 1 2"},
      {"-A QoS -j RETURN", "-A QoS -j RETURN"},
      {"[5:300]-A QoS", "[5:300]-A QoS"},
      {"[5:300]", "[5:300]"},
      {"[a:300] -A QoS", "[a:300] -A QoS"},
      {"[5:] -A QoS", "[5:] -A QoS"},
      {"[:5] -A QoS", "[:5] -A QoS"},
      {"[5:3:0] -A QoS", "[5:3:0] -A QoS"},
      {" [5:300] -A QoS", " [5:300] -A QoS"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::filterRuleOutput(in), want) << in;
}

// ---- Error --------------------------------------------------------------

TEST(CommandError, TextAndExitStatus) {
  Error exited(ExitInfo{false, 2}, {"/sbin/iptables", "-t", "mangle", "-S"}, "bad\n");
  EXPECT_EQ(exited.Message(), "running [/sbin/iptables -t mangle -S]: exit status 2: bad\n");
  EXPECT_EQ(exited.ExitStatus(), 2);

  // With the first field true, the status is -1 and the 9 is not reported as an exit status. An
  // empty error text still leaves the closing ": " in the message.
  Error killed(ExitInfo{true, 9}, {"/sbin/iptables"}, "");
  EXPECT_EQ(killed.ExitStatus(), -1);
  EXPECT_EQ(killed.Message(), "running [/sbin/iptables]: exit status -1: ");

  // The optional last argument takes precedence over the status in ExitInfo, so 7 is reported and
  // not 2.
  Error overridden(ExitInfo{false, 2}, {"/sbin/iptables"}, "", 7);
  EXPECT_EQ(overridden.ExitStatus(), 7);
}

// ---- runner against stand-in programs ------------------------------------

int countOpenFds() {
  int n = 0;
  // The descriptor opendir itself uses is counted too. That adds the same amount to each call, so
  // counts are good for comparing before and after, not as absolute numbers.
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// WNOWAIT leaves an exited child in place, so asking does not reap it. With WNOHANG, waitid also
// returns 0 when children exist but none has exited; si_pid then stays 0, which is why info is
// zeroed and checked. With no children at all waitid fails and the answer is false.
bool hasUnreapedChild() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

IPTables mustNew(const support::IptablesStandIn& standIn, std::vector<Option> extra = {}) {
  extra.insert(extra.begin(), LockFile(standIn.LockPath()));
  auto ipt = New(extra);
  EXPECT_TRUE(ipt.has_value()) << ipt.error().Message();
  return ipt.has_value() ? *ipt : IPTables{};
}

struct FlagCase {
  const char* version;
  bool check, wait, waitSecond, randomFully;
};

// The thresholds are 1.4.11 for the check, 1.4.20 for waiting, 1.6.0 for waiting a number of
// seconds and 1.6.2 for random-fully. Rows on both sides pin each one. 0.99.99 and 2.0.0 show that
// the major number decides first: large minor numbers do not help the former, nor do zeros hurt
// the latter.
TEST(New, FeatureFlagsFollowTheVersionThresholds) {
  const FlagCase cases[] = {
      {"0.9.9", false, false, false, false}, {"1.4.10", false, false, false, false},
      {"1.4.11", true, false, false, false}, {"1.4.19", true, false, false, false},
      {"1.4.20", true, true, false, false},  {"1.5.0", true, true, false, false},
      {"1.6.0", true, true, true, false},    {"1.6.1", true, true, true, false},
      {"1.6.2", true, true, true, true},     {"1.8.9", true, true, true, true},
      {"2.0.0", true, true, true, true},     {"0.99.99", false, false, false, false},
  };
  for (const auto& c : cases) {
    support::IptablesStandIn standIn(std::string("iptables v") + c.version);
    IPTables ipt = mustNew(standIn);
    EXPECT_EQ(ipt.HasCheck(), c.check) << c.version;
    EXPECT_EQ(ipt.HasWait(), c.wait) << c.version;
    EXPECT_EQ(ipt.WaitSupportSecond(), c.waitSecond) << c.version;
    EXPECT_EQ(ipt.HasRandomFully(), c.randomFully) << c.version;
    // The version text carries no parenthesised mode here, so the fallback applies.
    EXPECT_EQ(ipt.Mode(), "legacy") << c.version;
  }
}

TEST(New, FindsTheProgramOfTheFamilyThroughPath) {
  support::IptablesStandIn standIn("iptables v1.8.9 (nf_tables)");
  // Built without options, and so without mustNew, because the defaults are under test too:
  // program name by family, timeout 0 and the standard lock path.
  auto v4 = NewWithProtocol(ProtocolIPv4);
  auto v6 = NewWithProtocol(ProtocolIPv6);
  ASSERT_TRUE(v4.has_value()) << v4.error().Message();
  ASSERT_TRUE(v6.has_value()) << v6.error().Message();
  EXPECT_EQ(v4->Path(), standIn.Program("iptables"));
  EXPECT_EQ(v6->Path(), standIn.Program("ip6tables"));
  EXPECT_EQ(v6->Proto(), ProtocolIPv6);
  EXPECT_EQ(v4->V1(), 1);
  EXPECT_EQ(v4->V2(), 8);
  EXPECT_EQ(v4->V3(), 9);
  EXPECT_EQ(v4->Mode(), "nf_tables");
  EXPECT_EQ(v4->TimeoutSeconds(), 0);
  EXPECT_EQ(v4->LockPath(), kXtablesLockFile);
}

TEST(New, FailsWithoutVersionInTheText) {
  support::IptablesStandIn standIn("iptables 1.8");
  auto ipt = New({});
  ASSERT_FALSE(ipt.has_value());
  // The program's output is quoted untrimmed, so its line feed appears both inside the brackets
  // and at the end.
  EXPECT_EQ(ipt.error().Message(),
            "failed to extract iptables version from [iptables 1.8\n]: no iptables version found in string: "
            "iptables 1.8\n");
}

TEST(New, FailsWhenTheProgramIsNotFound) {
  auto ipt = New({Program("qos-no-such-iptables")});
  ASSERT_FALSE(ipt.has_value());
  EXPECT_EQ(ipt.error().Message(), "exec: \"qos-no-such-iptables\": executable file not found in $PATH");
}

TEST(New, FailsWhenVersionCannotBeRun) {
  support::IptablesStandIn standIn("iptables v1.8.9");
  // A program that fails on "--version".
  auto ipt = New({Program("/bin/false")});
  ASSERT_FALSE(ipt.has_value());
  EXPECT_THAT(ipt.error().Message(),
              HasSubstr("could not get iptables version: running [/bin/false --version]"));
}

// op reduces operations with different return types to a single Error, so one loop can run them
// all. want is the full argument list after the program name.
struct ArgCase {
  const char* name;
  std::function<errors::Error(const IPTables&)> op;
  Args want;
};

// With no timeout set, 1.8.9 gets a bare "--wait" behind the operation's own arguments. Insert
// places its position between chain and rule, and ChainExists asks for rule 1 only, so it need not
// list a long chain.
TEST(Operations, BuildTheirArgumentListsWithWaitBehind) {
  support::IptablesStandIn standIn("iptables v1.8.9 (legacy)");
  IPTables ipt = mustNew(standIn);
  const Args rule = {"-j", "RETURN"};
  const ArgCase cases[] = {
      {"Exists",
       [&](const IPTables& i) { return i.Exists("mangle", "QoS", rule).error(); },
       {"-t", "mangle", "-C", "QoS", "-j", "RETURN", "--wait"}},
      {"Insert",
       [&](const IPTables& i) { return i.Insert("mangle", "OUTPUT", 3, rule); },
       {"-t", "mangle", "-I", "OUTPUT", "3", "-j", "RETURN", "--wait"}},
      {"Append",
       [&](const IPTables& i) { return i.Append("mangle", "QoS", rule); },
       {"-t", "mangle", "-A", "QoS", "-j", "RETURN", "--wait"}},
      {"ChainExists",
       [&](const IPTables& i) { return i.ChainExists("mangle", "QoS").error(); },
       {"-t", "mangle", "-S", "QoS", "1", "--wait"}},
      {"NewChain",
       [&](const IPTables& i) { return i.NewChain("mangle", "QoS"); },
       {"-t", "mangle", "-N", "QoS", "--wait"}},
      {"Delete",
       [&](const IPTables& i) { return i.Delete("mangle", "QoS", rule); },
       {"-t", "mangle", "-D", "QoS", "-j", "RETURN", "--wait"}},
      {"ListChain",
       [&](const IPTables& i) { return i.ListChain("mangle", "QoS").error(); },
       {"-t", "mangle", "-S", "QoS", "--wait"}},
  };
  for (const auto& c : cases) {
    // Each row then sees only its own call, which the size check below relies on.
    standIn.ClearCalls();
    EXPECT_FALSE(c.op(ipt)) << c.name;
    auto calls = standIn.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].program, "iptables") << c.name;
    EXPECT_EQ(calls[0].args, c.want) << c.name;
    EXPECT_FALSE(calls[0].lockHeld) << c.name << ": a program that waits itself runs without our lock";
  }
}

TEST(Operations, UniqueFormsCheckFirstAndChangeNothingWhenPresent) {
  support::IptablesStandIn standIn("iptables v1.8.9 (legacy)");
  IPTables ipt = mustNew(standIn);
  EXPECT_FALSE(ipt.AppendUnique("mangle", "QoS", {"-j", "RETURN"}));
  EXPECT_FALSE(ipt.InsertUnique("mangle", "OUTPUT", 1, {"-j", "QoS"}));
  auto calls = standIn.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0].args, ElementsAre("-t", "mangle", "-C", "QoS", "-j", "RETURN", "--wait"));
  EXPECT_THAT(calls[1].args, ElementsAre("-t", "mangle", "-C", "OUTPUT", "-j", "QoS", "--wait"));

  standIn.ClearCalls();
  standIn.SetStatus(1);  // absent: the check fails with 1 and so does the stand-in's insert
  errors::Error err = ipt.InsertUnique("mangle", "OUTPUT", 1, {"-j", "QoS"});
  // The reported failure is that of the insert. The check's own status 1 is an answer, not an
  // error, and so does not surface.
  EXPECT_THAT(err.Message(), HasSubstr("-I OUTPUT 1 -j QoS --wait]: exit status 1"));
  calls = standIn.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[1].args, ElementsAre("-t", "mangle", "-I", "OUTPUT", "1", "-j", "QoS", "--wait"));
}

// Status 1 from a check or a one-rule listing is a valid "no" and gives a value of false. Status 2
// yields an error, so that a broken command is not mistaken for a missing rule and answered by
// adding it.
TEST(Operations, StatusOneMeansAbsentAndOtherStatusesAreErrors) {
  support::IptablesStandIn standIn("iptables v1.8.9 (legacy)");
  IPTables ipt = mustNew(standIn);
  standIn.SetStatus(1);
  auto exists = ipt.Exists("mangle", "QoS", {"-j", "RETURN"});
  ASSERT_TRUE(exists.has_value()) << exists.error().Message();
  EXPECT_FALSE(*exists);
  auto chain = ipt.ChainExists("mangle", "QoS");
  ASSERT_TRUE(chain.has_value()) << chain.error().Message();
  EXPECT_FALSE(*chain);

  standIn.SetStatus(2);
  standIn.SetStderr("iptables v1.8.9 (legacy): Couldn't load match `cgroup'\n");
  exists = ipt.Exists("mangle", "QoS", {"-j", "RETURN"});
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().Message(),
            "running [" + standIn.Program("iptables") +
                " -t mangle -C QoS -j RETURN --wait]: exit status 2: iptables v1.8.9 (legacy): Couldn't load "
                "match `cgroup'\n");
  chain = ipt.ChainExists("mangle", "QoS");
  EXPECT_FALSE(chain.has_value());
  EXPECT_FALSE(ipt.AppendUnique("mangle", "QoS", {"-j", "RETURN"}).Ok());
  // Five calls: Exists and ChainExists under status 1, both again under status 2, and the check
  // made by AppendUnique.
  EXPECT_EQ(standIn.Calls().size(), 5u) << "a failed check must not be followed by the append";
}

TEST(Operations, RunReportsTheCommandsFailureWithItsExitStatus) {
  support::IptablesStandIn standIn("iptables v1.8.9 (legacy)");
  IPTables ipt = mustNew(standIn);
  standIn.SetStatus(4);
  standIn.SetStderr("oops\n");
  RunStatus st = ipt.run({"-t", "mangle", "-S"});
  ASSERT_TRUE(st);
  // Exit() is set only when the program ran and failed by itself. The tests for lock files and
  // missing programs below expect null here.
  ASSERT_NE(st.Exit(), nullptr);
  EXPECT_EQ(st.Exit()->ExitStatus(), 4);
  EXPECT_EQ(st.Exit()->Msg(), "oops\n");
  // The recorded command starts with the resolved path and includes the "--wait" that run added,
  // so it shows what was really executed.
  EXPECT_THAT(st.Exit()->Cmd(), ElementsAre(standIn.Program("iptables"), "-t", "mangle", "-S", "--wait"));
}

// Version 1.4.10 has no "-C", so Exists lists the table with "-S" and looks for the rule's "-A"
// line. The rule must follow the chain name directly: "-j RETURN" alone is not found although the
// listed line ends with it, and the same rule under OUTPUT is not found because the line belongs
// to QoS.
TEST(Operations, OldIptablesSearchesTheWholeTableInsteadOfChecking) {
  support::IptablesStandIn standIn("iptables v1.4.10");
  IPTables ipt = mustNew(standIn);
  standIn.SetStdout("-P OUTPUT ACCEPT\n-N QoS\n-A QoS -m mark --mark 0x1 -j RETURN\n");
  auto yes = ipt.Exists("mangle", "QoS", {"-m", "mark", "--mark", "0x1", "-j", "RETURN"});
  auto no = ipt.Exists("mangle", "QoS", {"-j", "RETURN"});
  auto otherChain = ipt.Exists("mangle", "OUTPUT", {"-m", "mark", "--mark", "0x1", "-j", "RETURN"});
  ASSERT_TRUE(yes.has_value() && no.has_value() && otherChain.has_value());
  EXPECT_TRUE(*yes);
  EXPECT_FALSE(*no);
  EXPECT_FALSE(*otherChain);
  auto calls = standIn.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[0].args, ElementsAre("-t", "mangle", "-S"));
  EXPECT_TRUE(calls[0].lockHeld);

  // A failed listing must give an error, as "not found" would make callers add the rule again.
  standIn.SetStatus(3);
  EXPECT_FALSE(ipt.Exists("mangle", "QoS", {"-j", "RETURN"}).has_value());
}

// The lowest version with "-C" still lacks "--wait", so the check is used but its arguments end
// with the rule.
TEST(Operations, CheckCommandFromVersion1411) {
  support::IptablesStandIn standIn("iptables v1.4.11");
  IPTables ipt = mustNew(standIn);
  EXPECT_TRUE(ipt.Exists("mangle", "QoS", {"-j", "RETURN"}).value_or(false));
  auto calls = standIn.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].args, ElementsAre("-t", "mangle", "-C", "QoS", "-j", "RETURN"));
}

// In each row of both tables that use this type, locked is true exactly when tail is empty: either
// the program waits for the lock or the runner takes it.
struct WaitCase {
  const char* version;
  int64_t timeout;
  Args tail;  // what follows the operation's own arguments
  bool locked;
};

// Below 1.4.20 a timeout does not alter the arguments. From there up to 1.6.0 it is reduced to a
// bare "--wait", so 1.5.9 with 5 seconds gives "--wait" and 1.6.0 gives "--wait 5".
TEST(Operations, WaitArgumentsOrTheLockByVersion) {
  const WaitCase cases[] = {
      {"1.4.19", 0, {}, true},
      {"1.4.19", 5, {}, true},
      {"1.4.20", 0, {"--wait"}, false},
      {"1.4.20", 5, {"--wait"}, false},
      {"1.5.9", 5, {"--wait"}, false},
      {"1.6.0", 0, {"--wait"}, false},
      {"1.6.0", 5, {"--wait", "5"}, false},
      {"1.8.9", 30, {"--wait", "30"}, false},
  };
  for (const auto& c : cases) {
    support::IptablesStandIn standIn(std::string("iptables v") + c.version);
    IPTables ipt = mustNew(standIn, {Timeout(c.timeout)});
    EXPECT_FALSE(ipt.NewChain("mangle", "QoS")) << c.version;
    auto calls = standIn.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.version;
    Args want = {"-t", "mangle", "-N", "QoS"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(calls[0].args, want) << c.version << " timeout " << c.timeout;
    EXPECT_EQ(calls[0].lockHeld, c.locked) << c.version;
  }
}

// The restore program learnt "--wait" later than iptables, and takes its
// seconds only after "="; the save program reads without the lock.
TEST(Operations, SaveAndRestoreArgumentsByVersion) {
  // The threshold for restore is 1.6.2. At 1.6.1 the runner therefore takes the lock for restore,
  // although iptables of that version accepts "--wait 5".
  const WaitCase cases[] = {
      {"1.4.20", 5, {}, true},
      {"1.6.1", 5, {}, true},
      {"1.6.2", 0, {"--wait"}, false},
      {"1.8.9", 5, {"--wait=5"}, false},
  };
  for (const auto& c : cases) {
    support::IptablesStandIn standIn(std::string("iptables v") + c.version);
    IPTables ipt = mustNew(standIn, {Timeout(c.timeout)});
    EXPECT_FALSE(ipt.Restore("*mangle\nCOMMIT\n")) << c.version;
    EXPECT_TRUE(ipt.Save("mangle").has_value()) << c.version;
    auto calls = standIn.Calls();
    ASSERT_EQ(calls.size(), 2u) << c.version;
    EXPECT_EQ(calls[0].program, "iptables-restore");
    // "--noflush" comes first in each row; without it a restore would clear the existing contents
    // of the tables it names.
    Args want = {"--noflush"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(calls[0].args, want) << c.version << " timeout " << c.timeout;
    EXPECT_EQ(calls[0].lockHeld, c.locked) << c.version;
    EXPECT_EQ(standIn.Input(), "*mangle\nCOMMIT\n") << "fed on standard input";
    EXPECT_EQ(calls[1].program, "iptables-save");
    EXPECT_EQ(calls[1].args, (Args{"-t", "mangle"}));
    EXPECT_FALSE(calls[1].lockHeld);
  }
}

TEST(Operations, LockIsReleasedAfterEachCommand) {
  support::IptablesStandIn standIn("iptables v1.4.19");
  IPTables ipt = mustNew(standIn);
  EXPECT_FALSE(ipt.NewChain("mangle", "QoS"));
  // The second command fails on purpose, so the release is checked on the error path as well.
  standIn.SetStatus(2);
  EXPECT_TRUE(ipt.NewChain("mangle", "QoS"));
  int fd = open(standIn.LockPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock locks belong to an open file description, so this fresh open conflicts with a lock still
  // held by the runner even within one process. LOCK_NB turns that conflict into a failure instead
  // of a hang.
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the runner still holds the lock";
  close(fd);
}

// Holds the lock file from a child process until the returned pipe is closed.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
  // Two pipes order the steps. The child writes to ready once it has the lock, so the constructor
  // returns only when the lock is held or the child has failed. It then blocks reading rel until
  // the parent closes its end.
  explicit LockHolder(const std::string& path) {
    int ready[2], rel[2];
    if (pipe(ready) != 0 || pipe(rel) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // The child must drop its copy of the write end, or its read would not see end of file when
      // the parent closes release.
      close(rel[1]);
      int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      char c = 'x';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      (void)read(rel[0], &c, 1);
      // _exit skips the exit handlers and buffered output that fork copied from the test process.
      // Ending the process also frees the lock.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies early makes the read below return 0 instead
    // of blocking forever.
    close(ready[1]);
    close(rel[0]);
    release = rel[1];
    char c;
    if (read(ready[0], &c, 1) != 1) ADD_FAILURE() << "lock holder did not start";
    close(ready[0]);
  }
  ~LockHolder() {
    // Closing comes before waitpid: the child exits only on this end of file, so the other order
    // would deadlock. Waiting also reaps the child, which the test for unreaped children depends
    // on.
    if (release >= 0) close(release);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

TEST(Operations, CommandRunsWithoutTheLockWhenAnotherProcessHoldsIt) {
  support::IptablesStandIn standIn("iptables v1.4.19");
  IPTables ipt = mustNew(standIn);
  LockHolder holder(standIn.LockPath());
  // A busy lock does not stop the command or count as a failure, unlike a lock file that cannot be
  // opened.
  EXPECT_FALSE(ipt.NewChain("mangle", "QoS"));
  EXPECT_EQ(standIn.Calls().size(), 1u);
}

TEST(Operations, UnopenableLockFileStopsTheCommand) {
  support::IptablesStandIn standIn("iptables v1.4.19");
  // One path lies in a directory that does not exist, the other is itself a directory. Both fail
  // at opening, before any program is started.
  for (const std::string& lockPath : {standIn.Dir() + "/missing/xtables.lock", standIn.Dir()}) {
    IPTables ipt = mustNew(standIn, {LockFile(lockPath)});
    RunStatus st = ipt.run({"-t", "mangle", "-N", "QoS"});
    ASSERT_TRUE(st) << lockPath;
    EXPECT_EQ(st.Exit(), nullptr) << lockPath;
    EXPECT_THAT(st.Err().Message(), HasSubstr(lockPath)) << lockPath;
    EXPECT_TRUE(standIn.Calls().empty()) << lockPath;
  }
}

TEST(Operations, ProgramThatCannotStartIsAPlainError) {
  support::IptablesStandIn standIn("iptables v1.8.9");
  IPTables ipt = mustNew(standIn);
  // Removed only after the runner was built, so the path is already resolved and the failure
  // arises when the command is started.
  ASSERT_EQ(unlink(standIn.Program("iptables").c_str()), 0);
  RunStatus st = ipt.run({"-t", "mangle", "-S"});
  ASSERT_TRUE(st);
  EXPECT_EQ(st.Exit(), nullptr);
  EXPECT_EQ(st.Err().Message(), "fork/exec " + standIn.Program("iptables") + ": no such file or directory");
  auto exists = ipt.Exists("mangle", "QoS", {"-j", "RETURN"});
  EXPECT_FALSE(exists.has_value()) << "a check that could not run is not an absent rule";
}

// An iptables that never returns (a held lock it waits on without end, a
// wedged kernel call) is killed at the runner's time limit with what it
// started, and the pass goes on.
TEST(Runner, ACommandThatNeverReturnsIsKilledAtTheTimeLimit) {
  // The two versions cover both kinds of locking: 1.8.9 waits by itself, while for 1.4.19 the
  // runner holds the lock and has to release it after the kill.
  for (const char* version : {"iptables v1.8.9 (legacy)", "iptables v1.4.19"}) {
    support::IptablesStandIn standIn(version);
    IPTables ipt = mustNew(standIn, {TimeLimit(std::chrono::milliseconds(300))});
    standIn.SetHang();
    auto start = std::chrono::steady_clock::now();
    RunStatus st = ipt.run({"-t", "mangle", "-S"});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(st) << version;
    EXPECT_EQ(st.Exit(), nullptr) << version;
    EXPECT_TRUE(errors::Is(st.Err(), util::ErrTimeLimit)) << st.Err().Message();
    // Ten times the limit leaves room for a slow machine and still shows that the command was cut
    // short.
    EXPECT_LT(took, std::chrono::seconds(3)) << version;
    int helper = standIn.HelperPid();
    ASSERT_GT(helper, 0) << version;
    bool ended = false;
    // Signal 0 only probes whether the process exists. A killed helper counts as existing until it
    // is reaped, so this polls for up to 200 times 10 ms, about two seconds.
    for (int i = 0; i < 200 && !ended; ++i, usleep(10000)) ended = kill(helper, 0) != 0;
    EXPECT_TRUE(ended) << "helper " << helper << " outlived the command";
    // The lock the runner took itself is free again.
    int fd = open(standIn.LockPath().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << version;
    close(fd);
  }
}

// A line feed ends a line and does not open another: "\n" is one empty line, empty output is no
// lines, and a last line without a line feed still counts. Empty lines in the middle are kept.
TEST(ExecuteList, SplitsLinesAndRewritesCounters) {
  support::IptablesStandIn standIn("iptables v1.8.9");
  IPTables ipt = mustNew(standIn);
  const std::pair<const char*, Args> cases[] = {
      {"-N QoS\n[5:300] -A QoS -j RETURN\n", {"-N QoS", "-A QoS -j RETURN -c 5 300"}},
      {"-N QoS\n-A QoS -j RETURN", {"-N QoS", "-A QoS -j RETURN"}},
      {"-N QoS\n\n-A QoS\n", {"-N QoS", "", "-A QoS"}},
      {"", {}},
      {"\n", {""}},
  };
  for (const auto& [out, want] : cases) {
    standIn.SetStdout(out);
    auto lines = ipt.ListChain("mangle", "QoS");
    ASSERT_TRUE(lines.has_value()) << lines.error().Message();
    EXPECT_EQ(*lines, want) << out;
  }
  standIn.SetStatus(1);
  EXPECT_FALSE(ipt.ListChain("mangle", "QoS").has_value());
}

// Output of about 171 KB and an error text of 300000 bytes both exceed the usual 64 KiB pipe
// buffer on Linux. A runner that drained one stream to its end before the other would block along
// with the program.
TEST(Runner, LargeOutputOnBothStreamsDoesNotStall) {
  support::IptablesStandIn standIn("iptables v1.8.9");
  IPTables ipt = mustNew(standIn);
  std::string out, err;
  for (int i = 0; i < 4000; ++i) out += "-A QoS -m comment --comment " + std::to_string(i) + " -j RETURN\n";
  err.assign(300000, 'e');
  standIn.SetStdout(out);
  standIn.SetStderr(err);
  auto lines = ipt.ListChain("mangle", "QoS");
  // Cut to 200 characters because the message can carry the whole error text.
  ASSERT_TRUE(lines.has_value()) << lines.error().Message().substr(0, 200);
  EXPECT_EQ(lines->size(), 4000u);
  standIn.SetStatus(1);
  RunStatus st = ipt.run({"-S"});
  ASSERT_NE(st.Exit(), nullptr);
  // The error text reaches the caller in full length, without truncation.
  EXPECT_EQ(st.Exit()->Msg().size(), err.size());
}

TEST(Runner, ClosesEveryDescriptorAndReapsEveryChild) {
  support::IptablesStandIn standIn("iptables v1.4.19");
  IPTables ipt = mustNew(standIn);
  // The baseline is taken after the runner exists. The steps below then go through success, a
  // failing command, a busy lock, an unopenable lock file and a missing program, as each leaves
  // the runner by a different path.
  int before = countOpenFds();
  EXPECT_FALSE(ipt.NewChain("mangle", "QoS"));
  EXPECT_TRUE(ipt.ListChain("mangle", "QoS").has_value());
  standIn.SetStatus(2);
  EXPECT_TRUE(ipt.NewChain("mangle", "QoS"));
  EXPECT_FALSE(ipt.ListChain("mangle", "QoS").has_value());
  {
    // The block ends the holder before the final count; otherwise its pipe end and its child would
    // be counted as leaks.
    LockHolder holder(standIn.LockPath());
    // Fails because of the status 2 set above, not because of the busy lock.
    EXPECT_TRUE(ipt.NewChain("mangle", "QoS"));
  }
  IPTables badLock = mustNew(standIn, {LockFile(standIn.Dir() + "/missing/lock")});
  EXPECT_TRUE(badLock.NewChain("mangle", "QoS"));
  // Comes last, since the steps before it need the program in place.
  ASSERT_EQ(unlink(standIn.Program("iptables").c_str()), 0);
  EXPECT_TRUE(ipt.NewChain("mangle", "QoS"));
  EXPECT_EQ(countOpenFds(), before);
  EXPECT_FALSE(hasUnreapedChild());
}

TEST(Runner, CountsTheProcessesItStarts) {
  support::IptablesStandIn standIn("iptables v1.8.9");
  IPTables ipt = mustNew(standIn);
  // Read after mustNew, so only the difference made by AppendUnique counts. The rule is reported
  // as present, hence one process for the check and none for an append.
  uint64_t before = ProcessesStarted();
  EXPECT_FALSE(ipt.AppendUnique("mangle", "QoS", {"-j", "RETURN"}));
  EXPECT_EQ(ProcessesStarted() - before, 1u);
}

}  // namespace
}  // namespace iptables::core
