// The built daemon under the kernel stand-in (ptb emulated; fw and cgroup
// emulated too, or the kernel's own where it has them): classful mode gives
// every configured line a ptb root with the requested ceiling, rate and
// application rates, one cgroup classifier for the listed host programs,
// removes fw classifiers that no task claims, and logs the statistics line.
// Rules go to the real iptables of the test namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "qos/e2e_common.h"
#include "support/daemon.h"
#include "support/e2e.h"
#include "task/fake_engine.h"
#include "support/standin.h"

namespace {

using support::CountOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;
constexpr uint32_t kRoot = 0xFFEE0000;

uint32_t le32(const standin::Bytes& b, size_t off) {
  uint32_t v = 0;
  if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
  return v;
}
uint64_t le64(const standin::Bytes& b, size_t off) {
  uint64_t v = 0;
  if (off + 8 <= b.size()) std::memcpy(&v, b.data() + off, 8);
  return v;
}

// What the emulated ptb root of a line carries, in bytes per second.
struct Root {
  uint32_t handle = 0;
  uint64_t ceil = 0, rate = 0;
  std::vector<uint64_t> apps;
};

Root rootOf(const standin::Link& l) {
  Root r;
  r.handle = l.root.handle;
  // the rate spec's 32-bit rate sits at +8; the ceiling's spec starts at 28
  r.rate = l.root.rate64 ? *l.root.rate64 : le32(l.root.parms, 8);
  r.ceil = l.root.ceil64 ? *l.root.ceil64 : le32(l.root.parms, 36);
  for (size_t i = 0; i < 7; ++i) {
    uint64_t app = le64(l.root.parms, 48 + 16 * i);
    if (app != 0) r.apps.push_back(app);
  }
  return r;
}

class ClassfulModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(ns_.AddVeth("wc", "wd"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}, {"wc", 2}}));
    agent_.KeepVisible(kernel_.Dir());
  }
  void start(const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = kernel_.Env(true);
    env.push_back("QOS_TEST_TICK_MS=150");
    // an Engine that runs no container: an Engine that cannot be asked is no
    // whole view, and the agent would delete nothing
    emptyEngine();
    env.push_back("DOCKER_HOST=" + engine_.Host());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    ASSERT_TRUE(agent_.Start({}, env));
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now")) << agent_.Dump();
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  bool ticks(const std::string& needle, int n = 1) {
    return agent_.Daemon().WaitForStdout(needle, CountOf(out(), needle) + n);
  }
  standin::NetnsState state() { return kernel_.State(ns_.Path()); }
  const standin::Link* link(const standin::NetnsState& s, const std::string& dev) {
    auto it = s.links.find(ns_.IfIndex(dev));
    return it == s.links.end() ? nullptr : &it->second;
  }
  // The fw classifiers of a line as (mark, class id, priority).
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> fws(const std::string& dev) {
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> out;
    for (const auto& c : kernel_.Filters(ns_.Path(), ns_.IfIndex(dev))) {
      if (c.kind != "fw") continue;
      for (const auto& f : c.fw) out.emplace_back(f.handle, f.classid.value_or(0), c.prio);
    }
    return out;
  }
  int cgroups(const std::string& dev) {
    int n = 0;
    for (const auto& c : kernel_.Filters(ns_.Path(), ns_.IfIndex(dev)))
      n += c.kind == "cgroup" && c.cgroupHandle ? 1 : 0;
    return n;
  }

  support::TestNetns ns_{"qc"};
  standin::Kernel kernel_;
  support::E2eAgent agent_{kBinary, ns_};
  tasktest::FakeEngine engine_{agent_.Root() + "/engine.sock"};
  void emptyEngine() {
    engine_.On("GET /_ping", {200, "OK"});
    engine_.On("GET /containers/json", {200, "[]"});
  }
};

// ceil 100 Mbit/s, rate 40; appA High rate-limited (slot 1), appC High, appB Low
const std::string kRequest =
    support::RequestDocument({{{"1", "2"}, 100, 40}}, {{"appA", "appC"}, {}, {"appB"}, {{"appA", 10}}});

TEST_F(ClassfulModeTest, EveryLineGetsItsPtbRootAndAMatchingRootIsNotRewritten) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr("compatible mode false, qdisc kind:ptb, classful:true"));

  auto s = state();
  for (const char* dev : {"wa", "wc"}) {
    auto* l = link(s, dev);
    ASSERT_NE(l, nullptr) << dev << "\n" << agent_.Dump();
    Root r = rootOf(*l);
    EXPECT_EQ(r.handle, kRoot) << dev;
    EXPECT_EQ(r.ceil, 12'500'000u) << dev;
    EXPECT_EQ(r.rate, 5'000'000u) << dev;
    EXPECT_EQ(r.apps, std::vector<uint64_t>{1'250'000u}) << dev;
  }
  EXPECT_EQ(link(s, "wb"), nullptr);
  EXPECT_THAT(agent_.Status(), HasSubstr("\"ceil\": 100"));
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:ptb, line:wa,"), 1);

  // a forced pass finds the root matching: it sends nothing that changes a
  // root, and counters put on it stay
  standin::ClassStats st;
  st.counters.bytes = 123456;
  st.counters.drops = 7;
  ASSERT_TRUE(kernel_.SetClassStats(ns_.Path(), ns_.IfIndex("wa"), 1, st));
  kernel_.ClearRequests();
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:ptb, line:wa,"), 1) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "get line current qdisc failed"), 0);
  for (const auto& r : kernel_.Requests()) {
    EXPECT_FALSE(r.type == "newqdisc" || r.type == "delqdisc") << r.String();
  }
  s = state();
  ASSERT_NE(link(s, "wa"), nullptr);
  EXPECT_EQ(link(s, "wa")->stats.at(1).counters.bytes, 123456u);

  // a changed application rate is written
  ASSERT_TRUE(agent_.WriteRequest(
      support::RequestDocument({{{"1", "2"}, 100, 40}}, {{"appA", "appC"}, {}, {"appB"}, {{"appA", 20}}})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:ptb, line:wa,", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  s = state();
  ASSERT_NE(link(s, "wa"), nullptr);
  EXPECT_EQ(rootOf(*link(s, "wa")).apps, std::vector<uint64_t>{2'500'000u});
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
  // shaping stays after the end
  EXPECT_NE(link(state(), "wa"), nullptr);
}

// The kernel refuses the second line's new root in the middle of a pass:
// the first line has the whole new configuration, the second its old one,
// neither is left without its root; the next pass completes the change.
TEST_F(ClassfulModeTest, ARootRefusedInThePassLeavesThatLineOnItsOldRoot) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  // every attempt at wc's root is refused, until the test stops it
  ASSERT_TRUE(kernel_.Refuse("newqdisc:ptb@" + std::to_string(ns_.IfIndex("wc")), 1, EBUSY, 1000));
  ASSERT_TRUE(agent_.WriteRequest(
      support::RequestDocument({{{"1", "2"}, 80, 30}}, {{"appA", "appC"}, {}, {"appB"}, {{"appA", 10}}})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:ptb, line:wc,", 2)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_THAT(out(), HasSubstr("refused by the stand-in")) << agent_.Dump();
  auto s = state();
  ASSERT_NE(link(s, "wa"), nullptr) << agent_.Dump();
  ASSERT_NE(link(s, "wc"), nullptr) << agent_.Dump();
  EXPECT_EQ(rootOf(*link(s, "wa")).ceil, 10'000'000u);
  EXPECT_EQ(rootOf(*link(s, "wa")).rate, 3'750'000u);
  EXPECT_EQ(rootOf(*link(s, "wc")).ceil, 12'500'000u) << "the refused line keeps its old root";
  EXPECT_EQ(rootOf(*link(s, "wc")).rate, 5'000'000u);

  kernel_.StopRefusing();
  int tries = CountOf(out(), "set line qdisc, kind:ptb, line:wc,");
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("set line qdisc, kind:ptb, line:wc,", tries + 1)) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  s = state();
  ASSERT_NE(link(s, "wc"), nullptr);
  EXPECT_EQ(rootOf(*link(s, "wc")).ceil, 10'000'000u);
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(ClassfulModeTest, HandMadeFwClassifierIsRemovedAndTheListedProgramGetsItsCgroup) {
  support::TableProgram program;
  ASSERT_TRUE(program.Ready());
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();

  // one cgroup classifier per line for the listed program; the program sits in qos_high
  EXPECT_EQ(cgroups("wa"), 1) << agent_.Dump();
  EXPECT_EQ(cgroups("wc"), 1);
  std::ifstream procs(agent_.NetClsDir() + "/qos_high/cgroup.procs");
  std::string pid;
  procs >> pid;
  EXPECT_EQ(pid, std::to_string(program.Pid()));
  // the agent's chains exist in the namespace, with no rule (no container)
  EXPECT_THAT(e2e::MangleRules(ns_), HasSubstr("-N QoS"));
  EXPECT_THAT(e2e::MangleRules(ns_, true), HasSubstr("-N QoS"));
  EXPECT_THAT(e2e::MangleRules(ns_), Not(HasSubstr("MARK")));

  // an fw classifier that no task claims, as -set or a person leaves it
  auto set = kernel_.Run({"ip",  "netns",  "exec",          ns_.Name(), "tc",       "filter", "add",
                          "dev", "wa",     "parent",        "ffee:",    "protocol", "all",    "prio",
                          "17",  "handle", "0x1100/0xff00", "fw",       "classid",  "ffee:11"});
  // (a daemon that sees the change may remove it before this line looks)
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("delete invalid filter, line:wa, netns:0, handle:0x1100/0xff00"))
      << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  EXPECT_TRUE(fws("wa").empty());
  // the cgroup classifier stays, and is not added twice
  EXPECT_EQ(cgroups("wa"), 1);
  EXPECT_THAT(out(), HasSubstr("qos cgroup filter exist, line:wa, netns:0"));
  EXPECT_EQ(CountOf(out(), "add qos cgroup filter, line:wa, netns:0"), 1);
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(ClassfulModeTest, StatisticsLineShowsCountersAndThroughput) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  // Samples come from the passes this test starts, and nothing else: where
  // the stand-in emulates ptb over a real kernel, its own writes to the root
  // reach the watcher as another program's.
  start({"QOS_TEST_NO_WATCH=1"});
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();

  // the first pass read the classes before its root existed; the forced pass
  // takes the first sample, which has no throughput
  auto firstSignal = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("stats netns:0, line:wa,")) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  auto sampled = std::chrono::steady_clock::now();
  std::smatch m;
  std::string text = out();
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(stats netns:0, line:wa, [^\n]*)")));
  EXPECT_EQ(m[0].str(), "stats netns:0, line:wa, cls[0]:d=0;o=0, cls[1]:d=0;o=0, cls[2]:d=0;o=0");

  // counters advance: class 1 by 7,864,320 bytes, class 3 by 2 Mi, app slot 0 by 1 Mi
  int wa = ns_.IfIndex("wa");
  standin::ClassStats c1, c3;
  c1.counters.bytes = 7'864'320;
  c1.counters.drops = 2;
  c1.counters.overlimits = 12;
  c3.counters.bytes = 2 << 20;
  c3.counters.drops = 3;
  c3.counters.overlimits = 40;
  c3.apps[0].bytes = 1 << 20;
  c3.apps[0].drops = 1;
  ASSERT_TRUE(kernel_.SetClassStats(ns_.Path(), wa, 1, c1));
  ASSERT_TRUE(kernel_.SetClassStats(ns_.Path(), wa, 3, c3));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("stats netns:0, line:wa,", 2)) << agent_.Dump();
  auto seen = std::chrono::steady_clock::now();

  text = out();
  std::regex line(R"(stats netns:0, line:wa, cls\[0\]:d=2;o=12;s=([0-9.]+)m, cls\[1\]:d=0;o=0;s=0\.00m, )"
                  R"(cls\[2\]:d=3;o=40;s=([0-9.]+)m, apps:d=1s=([0-9.]+)m)");
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  // throughput = (bytes >> 17) / interval, the interval lying between these bounds
  double shortest = std::chrono::duration<double>(signalled - sampled).count();
  double longest = std::chrono::duration<double>(seen - firstSignal).count();
  auto within = [&](double shown, double units) {
    return shown >= units / longest - 0.01 && shown <= units / shortest + 0.01;
  };
  EXPECT_TRUE(within(std::stod(m[1].str()), 60)) << m[0];
  EXPECT_TRUE(within(std::stod(m[2].str()), 16)) << m[0];
  EXPECT_TRUE(within(std::stod(m[3].str()), 8)) << m[0];
  // wc kept its counters at zero
  EXPECT_THAT(text, HasSubstr("stats netns:0, line:wc, cls[0]:d=0;o=0;s=0.00m, cls[1]:d=0;o=0;s=0.00m, "
                              "cls[2]:d=0;o=0;s=0.00m, apps:d=0s=0.00m"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(ClassfulModeTest, RemovedRequestClearsRootsButKeepsRulesAndCgroups) {
  support::TableProgram program;
  ASSERT_TRUE(program.Ready());
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  ASSERT_NE(link(state(), "wa"), nullptr);

  ASSERT_TRUE(agent_.RemoveRequest());
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("delete all qos config")) << agent_.Dump();
  ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  auto s = state();
  EXPECT_EQ(link(s, "wa"), nullptr);
  EXPECT_EQ(link(s, "wc"), nullptr);
  EXPECT_THAT(e2e::RootQdisc(ns_, "wa"), Not(HasSubstr("ffee:")));
  EXPECT_FALSE(agent_.StatusExists());
  // chains and cgroup placement are left as they are
  EXPECT_THAT(e2e::MangleRules(ns_), HasSubstr("-N QoS"));
  EXPECT_TRUE(std::filesystem::exists(agent_.NetClsDir() + "/qos_high/cgroup.procs"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// Whether this build carries the address sanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// libfaketime, which fakes the wall clock of the processes it is preloaded
// into; empty where it is not installed.
std::string fakeTimeLibrary() {
#if defined(__x86_64__)
  const char* arch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
  const char* arch = "aarch64-linux-gnu";
#else
  const char* arch = "";
#endif
  for (std::string dir : {std::string("/usr/lib/") + arch + "/faketime", std::string("/usr/lib/faketime")}) {
    if (std::filesystem::exists(dir + "/libfaketime.so.1")) return dir + "/libfaketime.so.1";
  }
  return "";
}

// Replaces the offset libfaketime applies, as a whole (it reads the file on
// every call and must never see half of it).
bool setFakeTime(const std::string& path, const std::string& offset) {
  std::string tmp = path + ".new";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << offset << "\n";
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The date the daemon's log lines carry when the wall clock reads `when`.
std::string logDate(time_t when) {
  struct tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d ", &local);
  return text;
}

// Devices without a real-time clock step their wall clock, often by a lot.
// The daemon's wall clock (only its own) is set back a day while it runs and
// a line's root is then removed by hand: the forced refresh still comes one
// refresh period after the last pass and restores the root, and the
// statistics line of that pass computes its throughput over the interval
// that really passed.
TEST_F(ClassfulModeTest, WallClockSetBackADayDelaysNeitherTheRefreshNorTheStatistics) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "libfaketime hangs in the address sanitizer's start-up; the plain build runs this test";
  std::string faketime = fakeTimeLibrary();
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package libfaketime)";
  const std::string clockFile = agent_.Root() + "/faketime.rc";
  ASSERT_TRUE(setFakeTime(clockFile, "+0"));
  constexpr auto kRefresh = std::chrono::seconds(3);
  std::vector<std::string> env = kernel_.Env(true);
  for (auto& e : env) {
    if (e.rfind("LD_PRELOAD=", 0) == 0) e += " " + faketime;
  }
  env.insert(env.end(),
             {"QOS_TEST_TICK_MS=200", "QOS_TEST_FORCE_MS=3000", "FAKETIME_TIMESTAMP_FILE=" + clockFile,
              "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  ASSERT_TRUE(agent_.Start({}, env));
  // the first pass reads the classes before its roots exist; the first
  // refresh takes the first sample
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("stats netns:0, line:wc,", 1, kRefresh * 3)) << agent_.Dump();
  ASSERT_EQ(CountOf(out(), "do qos now"), 2) << agent_.Dump();

  // the wall clock goes back a day, for the daemon only
  ASSERT_TRUE(setFakeTime(clockFile, "-1d"));
  time_t yesterday = ::time(nullptr) - 24 * 3600;
  ASSERT_TRUE(agent_.Daemon().WaitForStdout(logDate(yesterday)) ||
              agent_.Daemon().WaitForStdout(logDate(yesterday + 60)))
      << "the daemon's clock was not set back\n"
      << agent_.Dump();

  // wc's High class counts 60 units of 2^17 bytes; wa loses its root
  standin::ClassStats c1;
  c1.counters.bytes = 60 << 17;
  ASSERT_TRUE(kernel_.SetClassStats(ns_.Path(), ns_.IfIndex("wc"), 1, c1));
  auto del = kernel_.Run({"ip", "netns", "exec", ns_.Name(), "tc", "qdisc", "del", "dev", "wa", "root"});
  ASSERT_EQ(del.status, 0) << del.out << del.err;
  auto deleted = std::chrono::steady_clock::now();
  ASSERT_EQ(link(state(), "wa"), nullptr);

  // the refresh restores it, one refresh period after the last pass
  const auto slack = std::chrono::seconds(3);
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 3, kRefresh + slack))
      << "no refresh after the clock went back\n"
      << agent_.Dump();
  bool restored = false;
  while (!restored && std::chrono::steady_clock::now() < deleted + kRefresh + slack) {
    auto s = state();
    restored = link(s, "wa") != nullptr && rootOf(*link(s, "wa")).handle == kRoot;
    if (!restored) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(restored) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:ptb, line:wa,"), 2) << agent_.Dump();

  // the pass's statistics: 60 units over about one refresh period
  std::smatch m;
  std::string text = out();
  std::regex rates(R"(stats netns:0, line:wc, cls\[0\]:d=0;o=0;s=([0-9.]+)m,)");
  ASSERT_TRUE(std::regex_search(text, m, rates)) << "no throughput after the clock went back\n" << text;
  double shown = std::stod(m[1].str());
  ASSERT_GT(shown, 0) << m[0];
  double interval = 60 / shown;
  EXPECT_GE(interval, 0.8 * std::chrono::duration<double>(kRefresh).count()) << m[0];
  EXPECT_LE(interval, std::chrono::duration<double>(kRefresh + slack).count()) << m[0];
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

}  // namespace
