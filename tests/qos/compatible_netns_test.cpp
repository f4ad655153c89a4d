// The built daemon on the bare kernel (no ptb): compatible mode shapes every
// configured line with a tbf root at the ceiling and touches neither MARK
// rules nor classifiers. The daemon runs in a namespace that plays the host,
// with a private /tmp, from an installed copy of the executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "qos/e2e_common.h"
#include "support/e2e.h"
#include "support/standin.h"

namespace {

using support::CountOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;

class CompatibleModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(ns_.AddVeth("wc", "wd"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}, {"wc", 2}}));
  }
  // A fast ticker: every tick after a pass shows that the pass has ended.
  void start(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"QOS_TEST_TICK_MS=150"};
    all.insert(all.end(), env.begin(), env.end());
    ASSERT_TRUE(agent_.Start({}, all));
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now")) << agent_.Dump();
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  // Waits for the next n ticks logged with needle.
  bool ticks(const std::string& needle, int n = 1) {
    return agent_.Daemon().WaitForStdout(needle, CountOf(out(), needle) + n);
  }

  support::TestNetns ns_{"qe"};
  support::E2eAgent agent_{kBinary, ns_};
};

const std::string kRequest =
    support::RequestDocument({{{"1", "2"}, 100, 40}}, {{"appA"}, {}, {"appB"}, {{"appA", 10}}});

TEST_F(CompatibleModeTest, ShapesAtTheCeilingAndLeavesRulesAndClassifiersAlone) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();

  EXPECT_THAT(out(), HasSubstr("compatible mode true, qdisc kind:tbf, classful:false"));
  EXPECT_THAT(out(), HasSubstr("probe failed, kind:ptb, step:replace root, err:"));
  for (const char* dev : {"wa", "wc"}) {
    std::string root = e2e::RootQdisc(ns_, dev);
    EXPECT_THAT(root, HasSubstr("qdisc tbf ffee: root")) << dev;
    EXPECT_THAT(root, HasSubstr("rate 100Mbit")) << dev;
  }
  // the peers are not lines
  EXPECT_THAT(e2e::RootQdisc(ns_, "wb"), Not(HasSubstr("ffee:")));
  EXPECT_THAT(agent_.Status(), HasSubstr("\"code\": 0"));
  EXPECT_THAT(agent_.Status(), HasSubstr("\"ceil\": 100"));

  // no chain, no rule, no classifier, no cgroup
  EXPECT_THAT(e2e::MangleRules(ns_), Not(HasSubstr("QoS")));
  EXPECT_THAT(e2e::MangleRules(ns_, true), Not(HasSubstr("QoS")));
  EXPECT_EQ(ns_.Exec({"tc", "filter", "show", "dev", "wa"}).out, "");
  EXPECT_THAT(out(), Not(HasSubstr("update qos filters")));
  EXPECT_FALSE(std::filesystem::exists(agent_.NetClsDir() + "/qos_high/cgroup.procs"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(CompatibleModeTest, UnchangedRequestIsIgnoredAndSighupRewritesNothing) {
  // the bare kernel, with a record of the requests the daemon sends
  standin::Kernel kernel;
  agent_.KeepVisible(kernel.Dir());
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start(kernel.Env(false));
  ASSERT_TRUE(ticks("configs are same, ignore to do", 2)) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "do qos now"), 1) << agent_.Dump();
  auto rootChanges = [&] {
    int n = 0;
    for (const auto& r : kernel.Requests()) {
      bool line = r.ifindex == ns_.IfIndex("wa") || r.ifindex == ns_.IfIndex("wc");
      // roots only: where the kernel has fq_codel, each root's leaf is a request of its own
      bool root = r.parent == 0xFFFFFFFFu;
      n += line && root && (r.type == "newqdisc" || r.type == "delqdisc") ? 1 : 0;
    }
    return n;
  };
  ASSERT_EQ(rootChanges(), 2) << "the first pass set both roots";

  // The kernel keeps a tbf's counters across an in-place replace: only the
  // requests sent tell that the forced pass rewrote nothing.
  kernel.ClearRequests();
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("recv SIGHUP, reflush qos now"));
  EXPECT_EQ(rootChanges(), 0) << agent_.Dump();
  EXPECT_FALSE(kernel.Requests().empty()) << "the pass read the roots under the record";
  EXPECT_EQ(CountOf(out(), "get line current qdisc failed"), 0) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:tbf, line:wa,"), 1) << agent_.Dump();

  // the same request written again is still the same request: the pass
  // its rename starts finds nothing to rewrite, and no tick passes
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  ASSERT_TRUE(ticks("configs are same, ignore to do", 2)) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "pass trigger:tick"), 0) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:tbf, line:wa,"), 1) << agent_.Dump();
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// The kernel refuses the second line's new root in the middle of a pass:
// the first line has the new ceiling, the second keeps its old root.
TEST_F(CompatibleModeTest, ARootRefusedInThePassLeavesThatLineOnItsOldRoot) {
  standin::Kernel kernel;
  agent_.KeepVisible(kernel.Dir());
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start(kernel.Env(false));
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  // every attempt at wc's root is refused, until the test stops it
  ASSERT_TRUE(kernel.Refuse("newqdisc:tbf@" + std::to_string(ns_.IfIndex("wc")), 1, EBUSY, 1000));
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1", "2"}, 80, 40}}, {})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(agent_.Dump(), HasSubstr("refused by the stand-in"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), HasSubstr("rate 80Mbit"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wc"), HasSubstr("rate 100Mbit")) << agent_.Dump();
  EXPECT_THAT(e2e::RootQdisc(ns_, "wc"), HasSubstr("qdisc tbf ffee: root"));

  kernel.StopRefusing();
  int passes = CountOf(out(), "do qos now");
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", passes + 1)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(e2e::RootQdisc(ns_, "wc"), HasSubstr("rate 80Mbit"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(CompatibleModeTest, ChangedRequestReshapesOnTheNextTick) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 80, 40}}, {})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();

  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), HasSubstr("rate 80Mbit"));
  // wc left the request: its root is gone
  EXPECT_THAT(e2e::RootQdisc(ns_, "wc"), Not(HasSubstr("tbf")));
  EXPECT_THAT(out(), HasSubstr("delete line qdisc success, line:wc, netns:0"));
  EXPECT_THAT(agent_.Status(), HasSubstr("\"ceil\": 80"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(CompatibleModeTest, InvalidRequestKeepsShapingAndRemovedRequestClearsIt) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  std::string status = agent_.Status();
  ASSERT_THAT(status, HasSubstr("\"ceil\": 100"));

  // rate above the ceiling
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1", "2"}, 50, 80}}, {})));
  const std::string invalid = "get qos config failed, err:qos config is invalid";
  ASSERT_TRUE(ticks(invalid, 2)) << agent_.Dump();
  // every tick says so, and a SIGHUP too; nothing changes
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(ticks(invalid, 2)) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "do qos now"), 1);
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), HasSubstr("rate 100Mbit"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wc"), HasSubstr("rate 100Mbit"));
  EXPECT_EQ(agent_.Status(), status);

  ASSERT_TRUE(agent_.RemoveRequest());
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("delete all qos config")) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("qos config not found"));
  EXPECT_THAT(out(), HasSubstr("delete line qdisc success, line:wa, netnet:0"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), Not(HasSubstr("tbf")));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wc"), Not(HasSubstr("tbf")));
  EXPECT_FALSE(agent_.StatusExists());
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// The daemon is killed, the request removed while it is down: the next
// daemon removes the roots its predecessor set up, as the pass would have
// had it seen the removal. A root an operator made by hand is left alone.
TEST_F(CompatibleModeTest, RestartWithoutTheRequestRemovesThePredecessorsRoots) {
  ASSERT_TRUE(ns_.AddVeth("we", "wf"));
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(e2e::RootQdisc(ns_, "wc"), HasSubstr("qdisc tbf ffee: root"));
  ASSERT_EQ(agent_.Daemon().Stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(agent_.RemoveRequest());
  // meanwhile the operator puts a root of their own on wc, and one like the
  // agent's on a line the agent never shaped
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "wc", "root", "handle", "1:", "tbf", "rate", "5mbit",
                      "burst", "10k", "latency", "50ms"})
                .status,
            0);
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "we", "root", "handle", "ffee:", "tbf", "rate",
                      "5mbit", "burst", "10k", "latency", "50ms"})
                .status,
            0);

  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "delete all qos config"), 1) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("delete line qdisc success, line:wa, netnet:0"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), Not(HasSubstr("tbf")));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wc"), HasSubstr("qdisc tbf 1: root"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "we"), HasSubstr("qdisc tbf ffee: root"));
  EXPECT_FALSE(agent_.StatusExists());
  // converged: a third start finds nothing to remove
  ASSERT_EQ(agent_.Daemon().Stop(SIGKILL), 128 + SIGKILL);
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), Not(HasSubstr("delete all qos config")));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// Where the kernel has fq_codel, the tbf root gets an fq_codel leaf (1:,
// under the tbf's class ffee:1) that keeps the queue short. A matching tree
// is not rewritten; a missing or different leaf is repaired, as a change of
// the line. Without fq_codel the tbf stays plain and the start-up log says
// why.
TEST_F(CompatibleModeTest, TheTbfRootGetsAnFqCodelLeafWhereTheKernelHasOne) {
  bool fq = support::KernelHasQdisc("fq_codel");
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("compatible mode true, qdisc kind:tbf, classful:false"));
  auto tree = [&](const char* dev) { return ns_.Exec({"tc", "qdisc", "show", "dev", dev}).out; };
  if (!fq) {
    std::cout << "[ SKIPPED  ] the kernel has no fq_codel: the plain tbf only\n";
    EXPECT_THAT(out(), HasSubstr("probe failed, kind:fq_codel, step:tbf leaf, err:"));
    EXPECT_THAT(tree("wa"), HasSubstr("qdisc tbf ffee: root"));
    EXPECT_THAT(tree("wa"), Not(HasSubstr("parent ffee:"))) << tree("wa");
    EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
    return;
  }
  EXPECT_THAT(out(), Not(HasSubstr("kind:fq_codel")));
  const std::string leaf = "qdisc fq_codel ffef: parent ffee:1 ";
  for (const char* dev : {"wa", "wc"}) {
    EXPECT_THAT(tree(dev), HasSubstr("qdisc tbf ffee: root")) << dev;
    EXPECT_THAT(tree(dev), HasSubstr("rate 100Mbit")) << dev;
    EXPECT_THAT(tree(dev), HasSubstr(leaf)) << tree(dev);
    EXPECT_THAT(tree(dev), HasSubstr(" ecn")) << tree(dev);
  }
  const std::string set = "set line qdisc, kind:tbf, line:wa,";
  auto pass = [&] {
    size_t passes = CountOf(out(), "do qos now");
    EXPECT_TRUE(agent_.Daemon().Signal(SIGHUP));
    EXPECT_TRUE(agent_.Daemon().WaitForStdout("do qos now", passes + 1)) << agent_.Dump();
    EXPECT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  };
  // the tree matches: nothing is written
  pass();
  EXPECT_EQ(CountOf(out(), set), 1) << agent_.Dump();

  // the leaf removed by hand comes back at the next pass
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "del", "dev", "wa", "parent", "ffee:1", "handle", "ffef:"}).status, 0);
  ASSERT_THAT(tree("wa"), Not(HasSubstr("fq_codel")));
  pass();
  EXPECT_EQ(CountOf(out(), set), 2) << agent_.Dump();
  EXPECT_THAT(tree("wa"), HasSubstr(leaf));

  // so does a leaf of another kind under the leaf's handle
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "del", "dev", "wa", "parent", "ffee:1", "handle", "ffef:"}).status, 0);
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "add", "dev", "wa", "parent", "ffee:1", "handle", "ffef:", "pfifo"}).status,
            0);
  pass();
  EXPECT_EQ(CountOf(out(), set), 3) << agent_.Dump();
  EXPECT_THAT(tree("wa"), HasSubstr(leaf));
  EXPECT_THAT(out(), Not(HasSubstr("replace nic qdisc failed"))) << agent_.Dump();

  // -list shows it
  auto list = ns_.Exec({kBinary, "-list", "-line", "wa"});
  EXPECT_THAT(list.out, testing::ContainsRegex("wa +fq_codel +ffef:0 .*parent:ffee:1")) << list.out;

  // a line leaving the request loses the leaf with its root
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}}, {})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("delete line qdisc success, line:wc")) << agent_.Dump();
  EXPECT_THAT(tree("wc"), Not(HasSubstr("ffee:"))) << tree("wc");
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);

  // and so does -clear
  auto clear = ns_.Exec({kBinary, "-clear", "-line", "wa"});
  EXPECT_EQ(clear.status, 0) << clear.out << clear.err;
  EXPECT_THAT(tree("wa"), Not(HasSubstr("ffee:"))) << tree("wa");
}

// An operator's own trees on lines the agent shaped before: an htb tree
// whose tbf leaf even carries the agent's handle, and a prio root (where the
// kernel has prio). Neither a line leaving the request, nor a restart
// without the request, nor -clear touches them.
struct OperatorTree {
  const char* dev;
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> shows;
};

std::vector<OperatorTree> operatorTrees() {
  return {
      {"wc",
       {{"tc", "qdisc", "replace", "dev", "wc", "root", "handle", "1:", "htb", "default", "1"},
        {"tc", "class", "add", "dev", "wc", "parent", "1:", "classid", "1:1", "htb", "rate", "10mbit"},
        {"tc", "qdisc", "add", "dev", "wc", "parent", "1:1", "handle", "ffee:", "tbf", "rate", "1mbit", "burst",
         "10k", "latency", "50ms"}},
       {"qdisc htb 1: root", "qdisc tbf ffee: parent 1:1"}},
      {"we", {{"tc", "qdisc", "replace", "dev", "we", "root", "handle", "1:", "prio"}}, {"qdisc prio 1: root"}},
  };
}

TEST_F(CompatibleModeTest, AnOperatorsTreesSurviveLeavingRestartAndClear) {
  ASSERT_TRUE(ns_.AddVeth("we", "wf"));
  ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}, {"wc", 2}, {"we", 3}}));
  const std::string all = support::RequestDocument({{{"1", "2", "3"}, 100, 40}}, {});
  ASSERT_TRUE(agent_.WriteRequest(all));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(e2e::RootQdisc(ns_, "wc"), HasSubstr("qdisc tbf ffee: root"));
  // The operator takes the lines over while the agent is away: a running
  // agent repairs a root of its request as soon as it sees it replaced.
  ASSERT_EQ(agent_.Daemon().Stop(SIGKILL), 128 + SIGKILL);
  std::vector<OperatorTree> trees;
  for (const auto& tree : operatorTrees()) {
    bool built = true;
    for (const auto& argv : tree.commands) {
      auto r = ns_.Exec(argv);
      if (r.status == 0) continue;
      std::cout << "[ SKIPPED  ] the operator's tree on " << tree.dev << ": " << r.out << r.err;
      built = false;
      break;
    }
    if (built) trees.push_back(tree);
  }
  // htb and tbf are in every kernel: only the prio tree may be missing
  ASSERT_FALSE(trees.empty());
  ASSERT_STREQ(trees.front().dev, "wc");
  auto whole = [&](const char* when) {
    for (const auto& tree : trees) {
      std::string shown = ns_.Exec({"tc", "qdisc", "show", "dev", tree.dev}).out;
      for (const auto& piece : tree.shows) EXPECT_THAT(shown, HasSubstr(piece)) << when << ", " << tree.dev;
    }
  };

  // wc and we leave the request; the agent comes back and clears them
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 80, 40}}, {})));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("delete line qdisc success, line:wc")) << agent_.Dump();
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), HasSubstr("rate 80Mbit"));
  whole("after the lines left the request");

  // back in the request (the agent shapes them again); the daemon dies, the
  // operator takes them over once more (a running agent would take back a
  // line of its request at once), and the daemon restarts without the request
  for (const auto& tree : trees) ASSERT_EQ(ns_.Exec({"tc", "qdisc", "del", "dev", tree.dev, "root"}).status, 0);
  ASSERT_TRUE(agent_.WriteRequest(all));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 3)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  for (const auto& tree : trees) ASSERT_THAT(e2e::RootQdisc(ns_, tree.dev), HasSubstr("qdisc tbf ffee: root"));
  ASSERT_EQ(agent_.Daemon().Stop(SIGKILL), 128 + SIGKILL);
  for (const auto& tree : trees) {
    for (const auto& argv : tree.commands) {
      auto r = ns_.Exec(argv);
      ASSERT_EQ(r.status, 0) << r.out << r.err << ns_.Exec({"tc", "qdisc", "show"}).out << agent_.Dump();
    }
  }
  ASSERT_TRUE(agent_.RemoveRequest());
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "delete all qos config"), 1) << agent_.Dump();
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), Not(HasSubstr("tbf")));
  whole("after a restart without the request");
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);

  auto clear = ns_.Exec({kBinary, "-clear", "-line", "wc,we"});
  EXPECT_EQ(clear.status, 0) << clear.out << clear.err;
  whole("after -clear");
}

// The applied-lines file outlives a pass that could not clear every line it
// names: a line whose namespace is not found yet stays in it, for the next
// daemon; a line that was cleared goes.
TEST_F(CompatibleModeTest, AppliedLinesFileKeepsTheLinesNotYetCleared) {
  const std::string file = agent_.Root() + "/qos-applied-lines";
  {
    std::ofstream f(file);
    f << "0 wa\n4026000001 wz\n";
  }
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "wa", "root", "handle", "ffee:", "tbf", "rate", "5mbit",
                      "burst", "10k", "latency", "50ms"})
                .status,
            0);
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("delete line qdisc success, line:wa, netnet:0"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), Not(HasSubstr("tbf")));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "4026000001 wz\n") << agent_.Dump();
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// "a0\0zz" reaches the kernel as "a0": a name the kernel could not hold is
// no interface, and the request that names it is refused.
TEST_F(CompatibleModeTest, ALineNameWithANulByteIsRefusedAndShapesNothing) {
  ASSERT_TRUE(agent_.WriteRequest(R"({"limits":"[{\"lines\":[\"wa\"],\"ceil\":100,\"rate\":10}]"})"));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(e2e::RootQdisc(ns_, "wa"), HasSubstr("rate 100Mbit"));
  std::string status = agent_.Status();
  ASSERT_TRUE(
      agent_.WriteRequest(R"({"limits":"[{\"lines\":[\"wa\\u0000zz\"],\"ceil\":300,\"rate\":10}]"})"));
  ASSERT_TRUE(ticks("get qos config failed, err:qos config is invalid")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("the line name in qos config is invalid, err:interface \"wa\\x00zz\": invalid "
                               "interface name"));
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), HasSubstr("rate 100Mbit"));
  EXPECT_THAT(out(), Not(HasSubstr("delete line qdisc")));
  EXPECT_EQ(agent_.Status(), status);
  EXPECT_EQ(out().find('\0'), std::string::npos) << "a raw NUL reached the log";
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(CompatibleModeTest, ThreeQuickSighupsRunThreePasses) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  // no ticks in between
  ASSERT_TRUE(agent_.Start({}, {"QOS_TEST_TICK_MS=600000"}));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now")) << agent_.Dump();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 4)) << agent_.Dump();
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
  EXPECT_EQ(CountOf(out(), "do qos now"), 4) << agent_.Dump();
  // shaping stays after the end
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), HasSubstr("qdisc tbf ffee: root"));
}

}  // namespace
