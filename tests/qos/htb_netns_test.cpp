// The built daemon with -compat htb on this machine's kernel (real htb and
// u32; fw and cgroup from the kernel stand-in, ptb left out): every line gets
// the htb tree, a tree that matches is not rebuilt, a changed application
// rate rebuilds it, the classifiers of classful mode go on its root, the
// statistics line reads its classes, and -list, -set and -clear know it.
// Without fw and cgroup the mode falls back to tbf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "support/daemon.h"
#include "support/e2e.h"
#include "task/fake_engine.h"
#include "support/standin.h"

namespace {

using support::CountOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;

// "class htb ffee:13 parent ffee:3 leaf 13: prio 2 rate 10Mbit ceil 10Mbit ..."
struct ShownClass {
  std::string parent;
  std::string rate, ceil;
};

class HtbModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}}));
    agent_.KeepVisible(kernel_.Dir());
  }
  void start(bool classifiers = true, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = classifiers ? kernel_.ClassifierEnv() : kernel_.BareEnv();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    env.push_back("QOS_TEST_TICK_MS=150");
    // an Engine that runs no container: an Engine that cannot be asked is no
    // whole view, and the agent would delete nothing
    emptyEngine();
    env.push_back("DOCKER_HOST=" + engine_.Host());
    ASSERT_TRUE(agent_.Start({"-compat", "htb"}, env));
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now")) << agent_.Dump();
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  bool ticks(const std::string& needle, int n = 1) {
    return agent_.Daemon().WaitForStdout(needle, CountOf(out(), needle) + n);
  }
  std::map<std::string, ShownClass> classes(const std::string& dev) {
    std::map<std::string, ShownClass> out;
    auto r = ns_.Exec({"tc", "class", "show", "dev", dev});
    std::regex line(R"(class htb (\S+) (?:root|parent (\S+)) .*?rate (\S+) ceil (\S+))");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
      out[(*it)[1]] = {(*it)[2], (*it)[3], (*it)[4]};
    return out;
  }
  std::string qdiscs(const std::string& dev) { return ns_.Exec({"tc", "qdisc", "show", "dev", dev}).out; }
  // The classifiers of the stand-in, or of the kernel where it has fw and cgroup.
  int classifiers(const std::string& dev, const std::string& kind) {
    int n = 0;
    for (const auto& c : kernel_.Filters(ns_.Path(), ns_.IfIndex(dev))) {
      if (c.kind == "cgroup" && kind == "cgroup" && c.cgroupHandle) ++n;
      if (c.kind == "fw" && kind == "fw") n += static_cast<int>(c.fw.size());
    }
    return n;
  }
  support::CommandResult qos(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"ip", "netns", "exec", ns_.Name(), kBinary});
    argv.insert(argv.end(), args.begin(), args.end());
    return support::Run(kernel_.ClassifierCommand(argv));
  }

  support::TestNetns ns_{"qh"};
  standin::Kernel kernel_;
  support::E2eAgent agent_{kBinary, ns_};
  tasktest::FakeEngine engine_{agent_.Root() + "/engine.sock"};
  void emptyEngine() {
    engine_.On("GET /_ping", {200, "OK"});
    engine_.On("GET /containers/json", {200, "[]"});
  }
};

// ceil 100 Mbit/s, rate 50; appA High, appB Low with 10 Mbit/s (slot 1: ffee:13)
const std::string kRequest =
    support::RequestDocument({{{"1"}, 100, 50}}, {{"appA"}, {}, {"appB"}, {{"appB", 10}}});

TEST_F(HtbModeTest, LineGetsTheTreeAndAMatchingTreeIsNotRebuilt) {
  support::TableProgram program;
  ASSERT_TRUE(program.Ready());
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("compatible mode true, qdisc kind:htb, classful:true"));
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:htb, line:wa,"), 1) << agent_.Dump();

  EXPECT_THAT(qdiscs("wa"), HasSubstr("qdisc htb ffee: root"));
  EXPECT_THAT(qdiscs("wa"), HasSubstr("default 0x102"));
  auto c = classes("wa");
  std::map<std::string, std::string> parents;
  for (const auto& [id, cl] : c) parents[id] = cl.parent;
  EXPECT_EQ(parents, (std::map<std::string, std::string>{{"ffee:100", ""},
                                                         {"ffee:1", "ffee:100"},
                                                         {"ffee:2", "ffee:100"},
                                                         {"ffee:3", "ffee:100"},
                                                         {"ffee:101", "ffee:1"},
                                                         {"ffee:102", "ffee:2"},
                                                         {"ffee:103", "ffee:3"},
                                                         {"ffee:13", "ffee:3"}}))
      << agent_.Dump();
  EXPECT_EQ(c["ffee:100"].ceil, "100Mbit");
  EXPECT_EQ(c["ffee:1"].rate, "50Mbit");
  EXPECT_EQ(c["ffee:13"].rate, "10Mbit");
  EXPECT_EQ(c["ffee:13"].ceil, "10Mbit");
  // the catch-alls of the priority classes are real u32 filters
  EXPECT_THAT(ns_.Exec({"tc", "filter", "show", "dev", "wa", "parent", "ffee:3"}).out,
              HasSubstr("flowid ffee:103"));
  // the listed program's cgroup classifier sits on the real htb root, and
  // the priority groups name classes of that root (htb knows no others)
  EXPECT_EQ(classifiers("wa", "cgroup"), 1) << agent_.Dump();
  for (auto [group, classid] : {std::pair{"qos_high", "0xffee0001"}, std::pair{"qos_low", "0xffee0003"}}) {
    std::string written;
    std::ifstream(agent_.NetClsDir() + "/" + group + "/net_cls.classid") >> written;
    EXPECT_EQ(written, classid) << group;
  }

  // traffic through the line counts on its classes; a forced pass finds the
  // tree matching and leaves it, so the counters keep counting
  // (all-nodes multicast on the test link: the frames stay on the veth pair)
  // (a fresh link may still be setting up its IPv6 address: ping until the
  // leaf has counted something, within a deadline)
  std::string before;
  for (int i = 0; i < 25; ++i) {
    ns_.Exec({"ping", "-6", "-c", "1", "-W", "1", "-I", "wa", "ff02::1"});
    before = ns_.Exec({"tc", "-s", "class", "show", "dev", "wa", "classid", "ffee:102"}).out;
    if (before.find("Sent 0 bytes") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("stats netns:0, line:wa, cls[0]:")) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:htb, line:wa,"), 1) << agent_.Dump();
  std::string after = ns_.Exec({"tc", "-s", "class", "show", "dev", "wa", "classid", "ffee:102"}).out;
  std::smatch mb, ma;
  std::regex sent(R"(Sent (\d+) bytes)");
  ASSERT_TRUE(std::regex_search(before, mb, sent)) << before;
  ASSERT_TRUE(std::regex_search(after, ma, sent)) << after;
  EXPECT_GT(std::stoull(mb[1]), 0u) << "unclassified traffic goes to Mid's own leaf\n" << before;
  EXPECT_GE(std::stoull(ma[1]), std::stoull(mb[1]));
  EXPECT_EQ(classifiers("wa", "cgroup"), 1);
  EXPECT_THAT(out(), HasSubstr("qos cgroup filter exist, line:wa, netns:0"));

  // a hand-made fw classifier that no task claims is removed from the htb root
  ASSERT_EQ(support::Run(kernel_.ClassifierCommand(
                             {"ip",  "netns",  "exec",          ns_.Name(), "tc",       "filter", "add",
                              "dev", "wa",     "parent",        "ffee:",    "protocol", "all",    "prio",
                              "17",  "handle", "0x1100/0xff00", "fw",       "classid",  "ffee:11"}))
                .status,
            0);
  ASSERT_EQ(classifiers("wa", "fw"), 1);
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("delete invalid filter, line:wa, netns:0, handle:0x1100/0xff00"))
      << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(classifiers("wa", "fw"), 0);

  // a changed application rate changes the tree
  ASSERT_TRUE(agent_.WriteRequest(
      support::RequestDocument({{{"1"}, 100, 50}}, {{"appA"}, {}, {"appB"}, {{"appB", 20}}})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:htb, line:wa,", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(classes("wa")["ffee:13"].ceil, "20Mbit");
  // the root kept its cgroup classifier
  EXPECT_EQ(classifiers("wa", "cgroup"), 1) << agent_.Dump();

  // without a request the tree goes
  ASSERT_TRUE(agent_.RemoveRequest());
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("delete line qdisc success, line:wa")) << agent_.Dump();
  EXPECT_THAT(qdiscs("wa"), Not(HasSubstr("htb")));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// A changed tree is changed in place: the root, and with it the classifiers
// on it, stay, so the line is shaped throughout. A request the kernel
// refuses half way leaves the old tree; the next pass builds the whole new
// one.
TEST_F(HtbModeTest, AChangedTreeKeepsItsRootAndARefusalLeavesTheOldTree) {
  support::TableProgram program;
  ASSERT_TRUE(program.Ready());
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_EQ(classifiers("wa", "cgroup"), 1) << agent_.Dump();
  auto rootRequests = [&] {
    int n = 0;
    for (const auto& r : kernel_.Requests()) {
      bool root = r.ifindex == ns_.IfIndex("wa") && (r.handle == 0xFFEE0000u || r.parent == 0xFFFFFFFFu);
      n += root && (r.type == "newqdisc" || r.type == "delqdisc") ? 1 : 0;
    }
    return n;
  };
  auto sent = [&](const std::string& type, const std::string& kind) {
    int n = 0;
    for (const auto& r : kernel_.Requests()) n += r.type == type && r.kind == kind ? 1 : 0;
    return n;
  };

  // appB's rate: its class changes in place
  kernel_.ClearRequests();
  ASSERT_TRUE(agent_.WriteRequest(
      support::RequestDocument({{{"1"}, 100, 50}}, {{"appA"}, {}, {"appB"}, {{"appB", 20}}})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:htb, line:wa,", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(classes("wa")["ffee:13"].ceil, "20Mbit");
  EXPECT_EQ(rootRequests(), 0) << agent_.Dump();
  EXPECT_EQ(sent("newtfilter", "cgroup"), 0) << "the cgroup classifier never went";
  EXPECT_EQ(classifiers("wa", "cgroup"), 1);

  // appA gets a rate: a new class ffee:11, High's own leaf ffee:101
  // shrinks, appB moves to slot 2 (ffee:23, ffee:13 goes). ffee:11 is
  // refused, in every pass, after ffee:101 has changed: that change is put
  // back.
  auto old = classes("wa");
  kernel_.ClearRequests();
  ASSERT_TRUE(kernel_.Refuse("newtclass#ffee0011", 1, EBUSY, 1000));
  ASSERT_TRUE(agent_.WriteRequest(
      support::RequestDocument({{{"1"}, 100, 50}}, {{"appA"}, {}, {"appB"}, {{"appA", 5}, {"appB", 20}}})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:htb, line:wa,", 3)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(out(), HasSubstr("class ffee:11: netlink receive: refused by the stand-in")) << agent_.Dump();
  auto now = classes("wa");
  EXPECT_EQ(now.size(), old.size()) << agent_.Dump();
  for (const auto& [id, cl] : old) {
    EXPECT_EQ(now[id].rate, cl.rate) << id;
    EXPECT_EQ(now[id].ceil, cl.ceil) << id;
  }
  EXPECT_EQ(now.count("ffee:11"), 0u);
  EXPECT_EQ(rootRequests(), 0) << agent_.Dump();
  EXPECT_EQ(classifiers("wa", "cgroup"), 1);

  // the next pass builds the whole new tree, still in place
  kernel_.StopRefusing();
  kernel_.ClearRequests();
  int tries = CountOf(out(), "set line qdisc, kind:htb, line:wa,");
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:htb, line:wa,", tries + 1)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  now = classes("wa");
  EXPECT_EQ(now["ffee:11"].ceil, "5Mbit") << agent_.Dump();
  EXPECT_EQ(now["ffee:23"].ceil, "20Mbit");
  EXPECT_EQ(now.count("ffee:13"), 0u);
  EXPECT_EQ(now.size(), 9u);
  EXPECT_EQ(rootRequests(), 0) << agent_.Dump();
  EXPECT_EQ(classifiers("wa", "cgroup"), 1);
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// The first tree on a line is refused half way: no half-built root stays.
TEST_F(HtbModeTest, ARefusedFirstTreeLeavesNoHalfBuiltRoot) {
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(out(), HasSubstr("qdisc kind:htb"));
  // the fourth class (ffee:101) is refused, in every pass
  ASSERT_TRUE(kernel_.Refuse("newtclass#ffee0101", 1, EBUSY, 1000));
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:htb, line:wa,")) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(out(), HasSubstr("refused by the stand-in")) << agent_.Dump();
  EXPECT_THAT(qdiscs("wa"), Not(HasSubstr("htb"))) << agent_.Dump();
  EXPECT_TRUE(classes("wa").empty());
  kernel_.StopRefusing();
  int tries = CountOf(out(), "set line qdisc, kind:htb, line:wa,");
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:htb, line:wa,", tries + 1)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(classes("wa").size(), 8u) << agent_.Dump();
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(HtbModeTest, WithoutFwAndCgroupTheModeFallsBackToTbf) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start(false);
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("compatible mode true, qdisc kind:tbf, classful:false"));
  // beside it, why
  EXPECT_THAT(out(), HasSubstr("probe failed, kind:ptb, step:replace root, err:"));
  EXPECT_THAT(out(), HasSubstr("probe failed, kind:htb, step:fw classifier, err:"));
  EXPECT_THAT(qdiscs("wa"), HasSubstr("qdisc tbf ffee: root"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(HtbModeTest, SetListAndClear) {
  auto r = qos({"-compat", "htb", "-set", "100,50", "-line", "wa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(qdiscs("wa"), HasSubstr("qdisc htb ffee: root"));
  EXPECT_EQ(classes("wa").size(), 7u);
  EXPECT_EQ(classifiers("wa", "fw"), 1);  // the test classifier of -set

  r = qos({"-list", "-line", "wa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("default:102"));
  EXPECT_THAT(r.out, HasSubstr("  parent:ffee:3 rate:"));
  EXPECT_THAT(r.out, HasSubstr("ceil:12.50MB/s prio:2\n"));
  EXPECT_THAT(r.out, HasSubstr("htb   ffee:103   ffee:"));
  EXPECT_THAT(r.out, HasSubstr("classid(0xffee:2)"));

  // -set again replaces the tree as a whole
  r = qos({"-compat", "htb", "-set", "80,40", "-line", "wa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(classes("wa")["ffee:100"].ceil, "80Mbit");

  r = qos({"-clear", "-line", "wa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(qdiscs("wa"), Not(HasSubstr("htb")));
  EXPECT_EQ(classifiers("wa", "fw"), 0);
}

// Another program's root of a kind no codec knows, on a device beside the
// line, appearing while the daemon runs: the passes still read the agent's
// own tree and keep it (no pass rewrites it), a changed request still
// reshapes it, and -list and -set work beside it.
TEST_F(HtbModeTest, AForeignKindOnAnotherDeviceBlindsNothing) {
  // the stand-in lists its foreign root on wx once wx exists
  const std::vector<std::string> foreign = {"QOS_STANDIN_FOREIGN_QDISC=wx"};
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start(true, foreign);
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(out(), HasSubstr("compatible mode true, qdisc kind:htb, classful:true"));
  ASSERT_EQ(CountOf(out(), "set line qdisc, kind:htb, line:wa,"), 1) << agent_.Dump();

  ASSERT_TRUE(ns_.AddVeth("wx", "wy"));
  auto r = qos({"-list"}, foreign);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("wx            xq     7f00:0")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("wa           htb     ffee:0")) << r.out;

  // forced passes beside the foreign root rewrite nothing
  for (int n = 2; n <= 3; ++n) {
    ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", n)) << agent_.Dump();
    ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  }
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:htb, line:wa,"), 1) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "could not get"), 0) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "apply qos failed"), 0) << agent_.Dump();

  // a changed request still reshapes the line, once
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 80, 40}}, {{"appA"}, {}, {"appB"}, {}})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 4)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do", 2)) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:htb, line:wa,"), 2) << agent_.Dump();
  EXPECT_EQ(classes("wa")["ffee:100"].ceil, "80Mbit");
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);

  // the one-shot -set beside it
  r = qos({"-compat", "htb", "-set", "60,30", "-line", "wa"}, foreign);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("could not get"))) << r.out << r.err;
  EXPECT_EQ(classes("wa")["ffee:100"].ceil, "60Mbit");
}

}  // namespace
