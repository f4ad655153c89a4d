// The built daemon's metrics file, read with a real Prometheus parser: in
// classful mode under the kernel stand-in (ptb), in the htb compatible mode
// and in the tbf compatible mode on this machine's kernel. Its counters are
// the kernel's, a line that cannot be shaped says so with its error, and the
// file goes when the request goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "class/class.h"
#include "qos/e2e_common.h"
#include "support/e2e.h"
#include "support/standin.h"

namespace {

using support::CountOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;
const std::string kParser = QOS_PARSE_METRICS;

// Samples by "name{labels}" (labels sorted by name, as the parser script
// prints them) -> value.
using Samples = std::map<std::string, double>;

class MetricsDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Debian's python3-prometheus-client (scripts/setup.sh installs it; the
    // test guests do not have it)
    if (support::Run({"/usr/bin/python3", "-c", "import prometheus_client"}).status != 0)
      GTEST_SKIP() << "no python3-prometheus-client";
    ASSERT_TRUE(agent_.Ok());
    // no IPv6: nothing but the test's own frames leaves the lines
    ns_.Exec({"sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"});
    ns_.Exec({"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"});
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(ns_.AddVeth("wc", "wd"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}, {"wc", 2}}));
    agent_.KeepVisible(kernel_.Dir());
    dir_ = agent_.Root() + "/prom";
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
  }
  void start(std::vector<std::string> env, std::vector<std::string> args = {}) {
    env.push_back("QOS_TEST_TICK_MS=150");
    args.insert(args.end(), {"-metrics", dir_});
    ASSERT_TRUE(agent_.Start(args, env));
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now")) << agent_.Dump();
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  bool ticks(const std::string& needle, int n = 1) {
    return agent_.Daemon().WaitForStdout(needle, CountOf(out(), needle) + n);
  }
  std::string path() const { return dir_ + "/qos.prom"; }
  bool exists() const {
    struct stat st {};
    return ::stat(path().c_str(), &st) == 0;
  }
  std::string text() const {
    std::ifstream f(path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The file as the parser reads it; a refused file fails the test.
  Samples samples() {
    std::string t = text();
    auto r = support::Run({"/usr/bin/python3", kParser}, t);
    EXPECT_EQ(r.status, 0) << r.err << "\n" << t;
    Samples s;
    std::istringstream lines(r.out);
    std::string type, rest;
    for (std::string line; std::getline(lines, line);) {
      auto sp = line.find(' ');
      auto last = line.rfind(' ');
      if (sp == std::string::npos || last == sp) continue;
      s[line.substr(sp + 1, last - sp - 1)] = std::stod(line.substr(last + 1));
    }
    return s;
  }
  // Waits until the next metrics write after this moment.
  void nextWrite() { ASSERT_TRUE(ticks("configs are same, ignore to do", 2)) << agent_.Dump(); }

  support::TestNetns ns_{"qm"};
  standin::Kernel kernel_;
  support::E2eAgent agent_{kBinary, ns_};
  std::string dir_;
};

std::string lineKey(const std::string& name, const std::string& line, int id) {
  return fmt::format(R"({}{{line="{}",line_id="{}",netns="0"}})", name, line, id);
}
std::string classKey(const std::string& name, const std::string& line, const std::string& cls,
                     const std::string& prio, int slot) {
  return fmt::format(R"({}{{class="{}",line="{}",priority="{}",slot="{}"}})", name, cls, line, prio, slot);
}

// ceil 100 Mbit/s, rate 40; appA High rate-limited (slot 1), appB Low
const std::string kRequest =
    support::RequestDocument({{{"1", "2"}, 100, 40}}, {{"appA"}, {}, {"appB"}, {{"appA", 10}}});

TEST_F(MetricsDaemonTest, ClassfulModeShowsTheStandinsClassCountersAndGoesWithTheRequest) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start(kernel_.Env(true));
  ASSERT_TRUE(support::WaitUntil([&] { return exists(); })) << agent_.Dump();
  standin::ClassStats st;
  st.counters.bytes = 123456;
  st.counters.packets = 321;
  st.counters.drops = 7;
  st.counters.overlimits = 9;
  ASSERT_TRUE(kernel_.SetClassStats(ns_.Path(), ns_.IfIndex("wa"), 1, st));
  nextWrite();

  Samples s = samples();
  EXPECT_EQ(s[R"(qos_mode_info{mode="ptb"})"], 1);
  EXPECT_EQ(s[R"(qos_passes_total{trigger="start"})"], 1);
  EXPECT_GE(s[R"(qos_build_info{version="0.2.10"})"], 1);
  for (auto [line, id] : {std::pair{"wa", 1}, std::pair{"wc", 2}}) {
    EXPECT_EQ(s[lineKey("qos_line_shaped", line, id)], 1) << line << "\n" << text();
    EXPECT_EQ(s[lineKey("qos_line_requested_ceil_bytes_per_second", line, id)], 12'500'000);
    EXPECT_EQ(s[lineKey("qos_line_requested_rate_bytes_per_second", line, id)], 5'000'000);
  }
  EXPECT_EQ(s.count(R"(qos_line_root_info{kind="ptb",line="wa",line_id="1",netns="0"})"), 1u) << text();
  // the counters of the stand-in's classes
  auto state = kernel_.State(ns_.Path());
  const auto& link = state.links.at(ns_.IfIndex("wa"));
  for (auto [minor, prio] : {std::pair{1, "high"}, std::pair{2, "mid"}, std::pair{3, "low"}}) {
    std::string cls = fmt::format("ffee:{}", minor);
    auto c = link.stats.count(minor) ? link.stats.at(minor).counters : standin::ClassStats{}.counters;
    EXPECT_EQ(s[classKey("qos_class_bytes_total", "wa", cls, prio, 0)], c.bytes) << cls << "\n" << text();
    EXPECT_EQ(s[classKey("qos_class_packets_total", "wa", cls, prio, 0)], c.packets) << cls;
    EXPECT_EQ(s[classKey("qos_class_dropped_packets_total", "wa", cls, prio, 0)], c.drops) << cls;
    EXPECT_EQ(s[classKey("qos_class_overlimits_total", "wa", cls, prio, 0)], c.overlimits) << cls;
  }
  EXPECT_EQ(s[classKey("qos_class_bytes_total", "wa", "ffee:1", "high", 0)], 123456);
  // a plain request: the application's id beside its slot and class
  EXPECT_EQ(s[R"(qos_app_class_info{app_id="appA",class="ffee:11",priority="high",slot="1"})"], 1) << text();
  EXPECT_EQ(s[R"(qos_app_rate_limit_bytes_per_second{slot="1"})"], 1'250'000);
  // the status file stays as it was
  EXPECT_THAT(agent_.Status(), HasSubstr("\"ceil\": 100"));

  ASSERT_TRUE(agent_.RemoveRequest());
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("remove qos metrics file, " + path())) << agent_.Dump();
  EXPECT_FALSE(exists());
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// "Sent 776 bytes 10 pkt (dropped 0, overlimits 0 requeues 0) \n backlog 0b"
// of each class in "tc -s class show".
std::map<std::string, std::vector<uint64_t>> tcClassCounters(const support::TestNetns& ns,
                                                             const std::string& dev) {
  std::map<std::string, std::vector<uint64_t>> out;
  std::string t = ns.Exec({"tc", "-s", "class", "show", "dev", dev}).out;
  std::regex cls(
      R"(class htb (\S+) [^\n]*\n Sent (\d+) bytes (\d+) pkt \(dropped (\d+), overlimits (\d+) requeues \d+\)\s*\n backlog (\d+)b)");
  for (std::sregex_iterator it(t.begin(), t.end(), cls), end; it != end; ++it) {
    out[(*it)[1]] = {std::stoull((*it)[2]), std::stoull((*it)[3]), std::stoull((*it)[4]),
                     std::stoull((*it)[5]), std::stoull((*it)[6])};
  }
  return out;
}

TEST_F(MetricsDaemonTest, HtbModeClassCountersEqualTheKernels) {
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start(kernel_.ClassifierEnv(), {"-compat", "htb"});
  ASSERT_TRUE(support::WaitUntil([&] { return exists(); })) << agent_.Dump();
  ASSERT_GT(e2e::SendFrames(ns_, "wa", 40), 0);
  nextWrite();

  Samples s = samples();
  ASSERT_EQ(s[R"(qos_mode_info{mode="htb"})"], 1) << agent_.Dump();
  auto kernel = tcClassCounters(ns_, "wa");
  ASSERT_GE(kernel.size(), 7u) << ns_.Exec({"tc", "-s", "class", "show", "dev", "wa"}).out;
  uint64_t sent = 0;
  for (const auto& [cls, k] : kernel) {
    uint32_t minor = std::stoul(cls.substr(cls.find(':') + 1), nullptr, 16);
    tcclass::ClassPlace place = tcclass::PlaceOf("htb", 0xFFEE0000 | minor);
    const char* names[] = {"qos_class_bytes_total", "qos_class_packets_total",
                           "qos_class_dropped_packets_total", "qos_class_overlimits_total",
                           "qos_class_backlog_bytes"};
    for (size_t i = 0; i < 5; ++i) {
      std::string key = classKey(names[i], "wa", cls, place.Priority, place.Slot);
      ASSERT_EQ(s.count(key), 1u) << key << "\n" << text();
      EXPECT_EQ(s[key], k[i]) << key;
    }
    if (cls == "ffee:100") sent = k[0];
  }
  // the frames went through the tree
  EXPECT_GE(sent, 40'000u);
  EXPECT_EQ(s[lineKey("qos_line_bytes_total", "wa", 1)], sent);
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(MetricsDaemonTest, CompatibleModeRootCountersEqualTheKernelsAndAnUnshapableLineSaysWhy) {
  // 40,000 Mbit/s is beyond what a tbf rate can hold
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}, {{"2"}, 40000, 100}}, {})));
  start(kernel_.BareEnv());
  ASSERT_TRUE(support::WaitUntil([&] { return exists(); })) << agent_.Dump();
  ASSERT_GT(e2e::SendFrames(ns_, "wa", 30), 0);
  nextWrite();

  Samples s = samples();
  EXPECT_EQ(s[R"(qos_mode_info{mode="tbf"})"], 1) << agent_.Dump();
  EXPECT_EQ(s[lineKey("qos_line_shaped", "wa", 1)], 1) << text();
  EXPECT_EQ(s[lineKey("qos_line_shaped", "wc", 2)], 0) << text();
  std::string errorKey;
  for (const auto& [k, v] : s) {
    if (k.rfind("qos_line_error_info{", 0) == 0) errorKey = k;
  }
  EXPECT_THAT(errorKey, HasSubstr(R"(line="wc")"));
  EXPECT_THAT(errorKey, HasSubstr("parameter invalid")) << text();
  EXPECT_GE(s[R"(qos_errors_total{kind="apply"})"], 1);
  EXPECT_EQ(s.count(R"(qos_line_root_info{kind="tbf",line="wa",line_id="1",netns="0"})"), 1u) << text();

  // the root's counters as tc shows them
  std::string root = e2e::RootQdisc(ns_, "wa");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      root, m, std::regex(R"(Sent (\d+) bytes (\d+) pkt \(dropped (\d+), overlimits (\d+))")))
      << root;
  EXPECT_EQ(s[lineKey("qos_line_bytes_total", "wa", 1)], std::stoull(m[1])) << root;
  EXPECT_EQ(s[lineKey("qos_line_packets_total", "wa", 1)], std::stoull(m[2])) << root;
  EXPECT_EQ(s[lineKey("qos_line_dropped_packets_total", "wa", 1)], std::stoull(m[3])) << root;
  EXPECT_EQ(s[lineKey("qos_line_overlimits_total", "wa", 1)], std::stoull(m[4])) << root;
  EXPECT_GE(std::stoull(m[1]), 30'000u);
  // the status file stays as it was: code 0, the first line's ceiling
  EXPECT_THAT(agent_.Status(), HasSubstr("\"ceil\": 100"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(MetricsDaemonTest, NoFileWhenTheDirectoryDoesNotExist) {
  std::filesystem::remove(dir_);
  ASSERT_TRUE(agent_.WriteRequest(kRequest));
  start(kernel_.BareEnv());
  ASSERT_TRUE(ticks("configs are same, ignore to do", 2)) << agent_.Dump();
  EXPECT_FALSE(std::filesystem::exists(dir_));
  EXPECT_THAT(out(), Not(HasSubstr("metrics file")));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

}  // namespace
