// The built daemon in classful mode (kernel stand-in for ptb, fw and cgroup)
// against the real Docker Engine: application containers of every kind get
// their MARK rules in the namespace their traffic leaves by, every line gets
// an fw classifier per mark in use, and the rules and classifiers follow the
// request, the containers and the WAN-line namespaces from pass to pass.
// Rules are the real iptables of test namespaces (the host-playing namespace
// and the WAN-line containers' own namespaces).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "qos/e2e_common.h"
#include "support/daemon.h"
#include "support/docker.h"
#include "support/e2e.h"
#include "support/engine_proxy.h"
#include "support/in_netns.h"
#include "support/standin.h"

namespace {

using support::CountOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;
constexpr uint32_t kRoot = 0xFFEE0000;

std::string netnsPath(int64_t pid) { return fmt::format("/proc/{}/ns/net", pid); }

int64_t netnsInode(int64_t pid) {
  struct stat st {};
  return ::stat(netnsPath(pid).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_ino) : 0;
}

int ifIndexIn(const std::string& nsPath, const std::string& dev) {
  int index = 0;
  support::RunInNetns(nsPath, [&] { index = static_cast<int>(::if_nametoindex(dev.c_str())); });
  return index;
}

// The MARK rules of a namespace's mangle table, as "iptables -S" lists them, sorted.
std::vector<std::string> markRules(const std::string& nsPath, bool v6) {
  auto r =
      support::Run({"nsenter", "--net=" + nsPath, v6 ? "ip6tables" : "iptables", "-w", "-t", "mangle", "-S"});
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    if (l.find("-j MARK") != std::string::npos) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string cgroupRule(uint32_t classid, int uid, const std::string& app, uint32_t mark) {
  return fmt::format(
      "-A QoS -m cgroup --cgroup {} -m comment --comment {}-{} -j MARK --set-xmark 0x{:x}/0xff00", classid,
      uid, app.substr(0, 8), mark);
}

std::string sourceRule(const std::string& chain, const std::string& src, int uid, const std::string& app,
                       uint32_t mark) {
  return fmt::format("-A {} -s {} -m comment --comment {}-{} -j MARK --set-xmark 0x{:x}/0xff00", chain, src,
                     uid, app.substr(0, 8), mark);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint16_t>> sortedFw(
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint16_t>> v) {
  std::sort(v.begin(), v.end());
  return v;
}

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
  bool operator==(const Root&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Root& r) {
  return os << fmt::format("handle={:x} ceil={} rate={} apps=[{}]", r.handle, r.ceil, r.rate,
                           fmt::join(r.apps, " "));
}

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

// An fw classifier as (mark, mask, class id, priority).
using Fw = std::tuple<uint32_t, uint32_t, uint32_t, uint16_t>;

Fw fwOf(uint32_t index) { return {index << 8, 0xFF00, kRoot | index, static_cast<uint16_t>(index)}; }

// A WAN-line container: no network of the Engine's, a veth pair wl0/wl1 in
// its own namespace. Removed (with its namespace) on destruction.
class WanLineContainer {
 public:
  WanLineContainer() : c_(support::UniqueName("wanlinker-qose2e"), "none") {
    if (!c_.Ok()) return;
    auto add = support::Run({"nsenter", "--net=" + NetnsPath(), "ip", "link", "add", "wl0", "type", "veth",
                             "peer", "name", "wl1"});
    auto up0 = support::Run({"nsenter", "--net=" + NetnsPath(), "ip", "link", "set", "wl0", "up"});
    auto up1 = support::Run({"nsenter", "--net=" + NetnsPath(), "ip", "link", "set", "wl1", "up"});
    ok_ = add.status == 0 && up0.status == 0 && up1.status == 0;
    if (!ok_) error_ = add.err + up0.err + up1.err;
  }
  bool Ok() const { return ok_; }
  std::string Error() const { return c_.Ok() ? error_ : c_.Error(); }
  const std::string& Id() const { return c_.Id(); }
  int64_t Pid() const { return c_.Pid(); }
  std::string NetnsPath() const { return netnsPath(c_.Pid()); }
  int64_t Inode() const { return netnsInode(c_.Pid()); }

 private:
  support::DockerContainer c_;
  bool ok_ = false;
  std::string error_;
};

// An application container's name: "<uid>_<anything without _>_<app id>".
std::string appName(int uid, const std::string& app) {
  return fmt::format("{}_{}_{}", uid, support::UniqueName("qose2e-"), app);
}

class DockerE2eTest : public ::testing::Test {
 protected:
  DockerE2eTest() = default;
  explicit DockerE2eTest(const std::string& binary) : agent_{binary, ns_} {}

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(support::DockerAvailable(&why)) << why;
    ASSERT_TRUE(support::NetClsMounted()) << "the machine has no net_cls hierarchy";
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    agent_.KeepVisible(kernel_.Dir());
  }

  // An application (or helper) container, removed after the daemon has stopped.
  support::DockerContainer& run(support::ContainerSpec spec, uint32_t classid = 0) {
    containers_.push_back(std::make_unique<support::DockerContainer>(std::move(spec)));
    auto& c = *containers_.back();
    EXPECT_TRUE(c.Ok()) << c.Error();
    if (c.Ok() && classid != 0) {
      EXPECT_TRUE(c.SetNetClsId(classid));
    }
    return c;
  }
  WanLineContainer& wanLine() {
    wanLines_.push_back(std::make_unique<WanLineContainer>());
    EXPECT_TRUE(wanLines_.back()->Ok()) << wanLines_.back()->Error();
    return *wanLines_.back();
  }
  // The container's real net_cls group, seen by the daemon.
  void share(const support::DockerContainer& c) {
    std::string dir = c.NetClsDir();
    ASSERT_FALSE(dir.empty()) << c.Name();
    ASSERT_TRUE(agent_.ShareNetClsGroup(dir.substr(std::strlen(support::kNetClsRoot) + 1))) << dir;
  }

  void start() {
    std::vector<std::string> env = kernel_.Env(true);
    env.push_back("QOS_TEST_TICK_MS=150");
    env.push_back("DOCKER_HOST=unix:///var/run/docker.sock");
    ASSERT_TRUE(agent_.Start({}, env));
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("do qos now", 1, std::chrono::seconds(30))) << agent_.Dump();
    ASSERT_TRUE(settled()) << agent_.Dump();
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  // Waits for the next skipped tick: every pass begun before has ended.
  bool settled() {
    const std::string same = "configs are same, ignore to do";
    return agent_.Daemon().WaitForStdout(same, CountOf(out(), same) + 1, std::chrono::seconds(30));
  }
  // Runs trigger (a changed request or file, a SIGHUP) and waits for the
  // pass it causes to end.
  template <class Trigger>
  bool passAfter(Trigger trigger) {
    const std::string pass = "do qos now";
    int before = CountOf(out(), pass);
    if (!trigger()) return false;
    return agent_.Daemon().WaitForStdout(pass, before + 1, std::chrono::seconds(30)) && settled();
  }
  bool applyRequest(const std::string& text) {
    return passAfter([&] { return agent_.WriteRequest(text); });
  }
  bool forcedPass() {
    return passAfter([&] { return agent_.Daemon().Signal(SIGHUP); });
  }

  const standin::Link* link(const standin::NetnsState& s, const std::string& nsPath, const std::string& dev) {
    auto it = s.links.find(ifIndexIn(nsPath, dev));
    return it == s.links.end() ? nullptr : &it->second;
  }
  std::optional<Root> root(const std::string& nsPath, const std::string& dev) {
    auto s = kernel_.State(nsPath);
    auto* l = link(s, nsPath, dev);
    if (!l) return std::nullopt;
    return rootOf(*l);
  }
  std::vector<Fw> fws(const std::string& nsPath, const std::string& dev) {
    std::vector<Fw> out;
    for (const auto& c : kernel_.Filters(nsPath, ifIndexIn(nsPath, dev))) {
      if (c.kind != "fw") continue;
      for (const auto& f : c.fw) out.emplace_back(f.handle, c.fwMask, f.classid.value_or(0), c.prio);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  int cgroups(const std::string& nsPath, const std::string& dev) {
    int n = 0;
    for (const auto& c : kernel_.Filters(nsPath, ifIndexIn(nsPath, dev)))
      n += c.kind == "cgroup" && c.cgroupHandle ? 1 : 0;
    return n;
  }
  uint64_t classBytes(const std::string& nsPath, const std::string& dev, uint16_t minor) {
    auto s = kernel_.State(nsPath);
    auto* l = link(s, nsPath, dev);
    if (!l || !l->stats.count(minor)) return 0;
    return l->stats.at(minor).counters.bytes;
  }
  bool setClassBytes(const std::string& nsPath, const std::string& dev, uint16_t minor, uint64_t bytes) {
    standin::ClassStats st;
    st.counters.bytes = bytes;
    return kernel_.SetClassStats(nsPath, ifIndexIn(nsPath, dev), minor, st);
  }

  // Declaration order is destruction order reversed: the daemon (agent_)
  // ends before the containers whose groups it was shown go away.
  support::TestNetns ns_{"qd"};
  standin::Kernel kernel_;
  std::vector<std::unique_ptr<WanLineContainer>> wanLines_;
  std::vector<std::unique_ptr<support::DockerContainer>> containers_;
  std::vector<std::unique_ptr<support::NetClsGroup>> groups_;
  support::E2eAgent agent_{kBinary, ns_};
};

// appA High and rate-limited (slot 1: mark 0x1100, class ffee:11), appB Mid
// (0x200), appC Low (0x300); line 1 in the host-playing namespace, line 2
// in a WAN-line container's namespace.
struct Apps {
  std::string A = support::RandomAppId(), B = support::RandomAppId(), C = support::RandomAppId();
};

std::string requestText(const Apps& a, std::vector<std::string> high, std::vector<std::string> mid,
                        std::vector<std::string> low, uint64_t ceil1 = 100) {
  return support::RequestDocument({{{"1"}, ceil1, 40}, {{"2"}, 50, 20}},
                                  {std::move(high), std::move(mid), std::move(low), {{a.A, 10}}});
}

TEST_F(DockerE2eTest, ContainersOfEveryKindGetRulesAndClassifiersThatFollowTheRequest) {
  Apps app;
  const std::string host = ns_.Path();
  // the hub-relay and VM bridges of the host-playing namespace
  for (auto [br, addr] : {std::pair{"br-virt", "10.55.0.1/16"}, std::pair{"br-vmbr0", "10.56.0.1/16"}}) {
    ASSERT_EQ(ns_.Exec({"ip", "link", "add", br, "type", "bridge"}).status, 0);
    ASSERT_EQ(ns_.Exec({"ip", "addr", "add", addr, "dev", br}).status, 0);
    ASSERT_EQ(ns_.Exec({"ip", "link", "set", br, "up"}).status, 0);
  }
  const int hrId = 200 + static_cast<int>(::getpid() % 50);

  WanLineContainer& wan = wanLine();
  ASSERT_TRUE(wan.Ok());
  const std::string wanNs = wan.NetnsPath();
  // plain containers: appA on the Engine's bridge (host namespace), appB in the
  // WAN-line container's namespace, appC on the bridge
  auto& plainA = run({appName(1001, app.A)}, 0x100001);
  auto& wanB = run({appName(1002, app.B), "container:" + wan.Id()}, 0x100002);
  auto& plainC = run({appName(1003, app.C)}, 0x100003);
  // a VM container of appC, a hub-relay container of appB
  auto& vmC = run({appName(1004, app.C), "host", "/usr/bin/vmm", {"KV_DID_MODE=3"}, {}});
  auto& relay = run({fmt::format("hubrelay{}", hrId), "none"});
  auto& hrB = run({appName(1005, app.B), "container:" + relay.Id()});
  // a Docker-in-Docker container of appA with one inner container
  std::string inner = support::RandomContainerId();
  auto& dindA = run({appName(1006, app.A), "host", "", {"KV_DID_MODE=1", "FAKE_DOCKER_IDS=" + inner}});
  if (HasFailure()) return;
  // the inner daemon's container sits below the outer container's group,
  // which the daemon is shown with it
  groups_.push_back(std::make_unique<support::NetClsGroup>(dindA.NetClsGroupPath() + "/docker"));
  groups_.push_back(
      std::make_unique<support::NetClsGroup>(dindA.NetClsGroupPath() + "/docker/" + inner, 0x100004));
  ASSERT_TRUE(groups_.back()->Ok());
  for (auto* c : {&plainA, &wanB, &plainC, &vmC, &hrB, &dindA}) share(*c);
  support::TableProgram program;
  ASSERT_TRUE(program.Ready());

  ASSERT_TRUE(agent_.WriteDialLines({{"wa", 1}, {"wl0", 2, wan.Inode()}}));
  ASSERT_TRUE(agent_.WriteRequest(requestText(app, {app.A}, {app.B}, {app.C})));
  start();
  ASSERT_FALSE(HasFailure());
  EXPECT_THAT(out(), HasSubstr("compatible mode false, qdisc kind:ptb, classful:true"));

  // roots with ceiling, rate and the application rate on both lines
  EXPECT_EQ(root(host, "wa"), (Root{kRoot, 12'500'000, 5'000'000, {1'250'000}})) << agent_.Dump();
  EXPECT_EQ(root(wanNs, "wl0"), (Root{kRoot, 6'250'000, 2'500'000, {1'250'000}}));
  EXPECT_FALSE(root(host, "wb").has_value());
  EXPECT_THAT(agent_.Status(), HasSubstr("\"ceil\": 100"));

  // MARK rules: IPv4 and IPv6 in the namespace the container's traffic leaves by
  const std::string hrSrc = fmt::format("10.55.{}.0/24", hrId);
  auto hostV6 = sorted({cgroupRule(0x100001, 1001, app.A, 0x1100), cgroupRule(0x100003, 1003, app.C, 0x300),
                        cgroupRule(0x100004, 1006, app.A, 0x1100)});
  auto hostV4 = hostV6;
  hostV4.push_back(sourceRule("QoS_HR", hrSrc, 1005, app.B, 0x200));
  hostV4.push_back(sourceRule("QoS_VM", "10.56.0.0/16", 1004, app.C, 0x300));
  hostV4 = sorted(hostV4);
  EXPECT_EQ(markRules(host, false), hostV4) << agent_.Dump();
  EXPECT_EQ(markRules(host, true), hostV6);
  EXPECT_THAT(markRules(wanNs, false), ElementsAre(cgroupRule(0x100002, 1002, app.B, 0x200)));
  EXPECT_THAT(markRules(wanNs, true), ElementsAre(cgroupRule(0x100002, 1002, app.B, 0x200)));
  // the jumps into the chains exist in both namespaces
  EXPECT_THAT(e2e::MangleRules(ns_), HasSubstr("-A OUTPUT ! -d 127.0.0.0/8 ! -o lo -j QoS"));
  auto wanList = support::Run({"nsenter", "--net=" + wanNs, "ip6tables", "-w", "-t", "mangle", "-S"});
  EXPECT_THAT(wanList.out, HasSubstr("-A OUTPUT ! -d ::1/128 ! -o lo -j QoS"));

  // one fw classifier per mark of the line's namespace, one cgroup classifier on host lines
  EXPECT_EQ(fws(host, "wa"), sortedFw({fwOf(0x11), fwOf(0x02), fwOf(0x03)}));
  EXPECT_THAT(fws(wanNs, "wl0"), ElementsAre(fwOf(0x02)));
  EXPECT_EQ(cgroups(host, "wa"), 1);
  EXPECT_EQ(cgroups(wanNs, "wl0"), 0);
  std::ifstream procs(agent_.NetClsDir() + "/qos_high/cgroup.procs");
  std::string pid;
  procs >> pid;
  EXPECT_EQ(pid, std::to_string(program.Pid()));

  // counters on both roots: from here on no pass may rewrite them
  ASSERT_TRUE(setClassBytes(host, "wa", 1, 123456));
  ASSERT_TRUE(setClassBytes(wanNs, "wl0", 2, 654321));
  kernel_.ClearRequests();

  // appB from Mid to Low: its marks, rules and classifiers move
  ASSERT_TRUE(applyRequest(requestText(app, {app.A}, {}, {app.B, app.C}))) << agent_.Dump();
  EXPECT_THAT(markRules(wanNs, false), ElementsAre(cgroupRule(0x100002, 1002, app.B, 0x300)));
  EXPECT_THAT(markRules(wanNs, true), ElementsAre(cgroupRule(0x100002, 1002, app.B, 0x300)));
  EXPECT_THAT(markRules(host, false), testing::Contains(sourceRule("QoS_HR", hrSrc, 1005, app.B, 0x300)));
  EXPECT_THAT(markRules(host, false),
              Not(testing::Contains(sourceRule("QoS_HR", hrSrc, 1005, app.B, 0x200))));
  EXPECT_THAT(fws(wanNs, "wl0"), ElementsAre(fwOf(0x03)));
  EXPECT_EQ(fws(host, "wa"), sortedFw({fwOf(0x11), fwOf(0x03)}));
  EXPECT_THAT(out(), HasSubstr(fmt::format("delete invalid filter, line:wl0, netns:{}, handle:0x200/0xff00, "
                                           "priority:2, classid:ffee:2",
                                           wan.Pid())));

  // appB leaves the request; a hand-made fw classifier on a configured line goes too
  auto set = kernel_.Run({"ip",  "netns",  "exec",          ns_.Name(), "tc",       "filter", "add",
                          "dev", "wa",     "parent",        "ffee:",    "protocol", "all",    "prio",
                          "18",  "handle", "0x1122/0xff00", "fw",       "classid",  "ffee:12"});
  ASSERT_EQ(fws(host, "wa").size(), 3u) << set.out << set.err;
  ASSERT_TRUE(applyRequest(requestText(app, {app.A}, {}, {app.C}))) << agent_.Dump();
  EXPECT_THAT(markRules(wanNs, false), IsEmpty());
  EXPECT_THAT(markRules(wanNs, true), IsEmpty());
  EXPECT_THAT(fws(wanNs, "wl0"), IsEmpty());
  EXPECT_EQ(markRules(host, false),
            sorted({cgroupRule(0x100001, 1001, app.A, 0x1100), cgroupRule(0x100003, 1003, app.C, 0x300),
                    cgroupRule(0x100004, 1006, app.A, 0x1100),
                    sourceRule("QoS_VM", "10.56.0.0/16", 1004, app.C, 0x300)}));
  EXPECT_EQ(fws(host, "wa"), sortedFw({fwOf(0x11), fwOf(0x03)}));
  EXPECT_EQ(cgroups(host, "wa"), 1);
  EXPECT_THAT(out(), HasSubstr("delete invalid filter, line:wa, netns:0, handle:0x1122/0xff00, priority:18, "
                               "classid:ffee:12"));

  // a container that stops takes its rules with it; the VM container still claims mark 0x300
  std::string plainCGroup = plainC.NetClsDir().substr(std::strlen(support::kNetClsRoot) + 1);
  ASSERT_TRUE(agent_.UnshareNetClsGroup(plainCGroup));
  ASSERT_EQ(support::Run({support::DockerCli(), "rm", "-f", plainC.Id()}).status, 0);
  ASSERT_TRUE(forcedPass()) << agent_.Dump();
  auto leftV6 =
      sorted({cgroupRule(0x100001, 1001, app.A, 0x1100), cgroupRule(0x100004, 1006, app.A, 0x1100)});
  EXPECT_EQ(markRules(host, true), leftV6);
  auto leftV4 = leftV6;
  leftV4.push_back(sourceRule("QoS_VM", "10.56.0.0/16", 1004, app.C, 0x300));
  EXPECT_EQ(markRules(host, false), sorted(leftV4));
  EXPECT_EQ(fws(host, "wa"), sortedFw({fwOf(0x11), fwOf(0x03)}));

  // no pass rewrote a root: none sent a root, and the counters stayed
  for (const auto& r : kernel_.Requests()) {
    EXPECT_FALSE(r.type == "newqdisc" || r.type == "delqdisc") << r.String();
  }
  EXPECT_EQ(classBytes(host, "wa", 1), 123456u);
  EXPECT_EQ(classBytes(wanNs, "wl0", 2), 654321u);
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:ptb, line:wa,"), 1) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:ptb, line:wl0,"), 1);
  EXPECT_EQ(CountOf(out(), "get line current qdisc failed, line:wa,"), 0);

  // SIGTERM while a pass runs (appB back in Mid): a pass still asking the
  // Engine is cancelled and changes nothing, a pass past it ends; then the
  // process
  const std::string pass = "do qos now";
  int passes = CountOf(out(), pass);
  auto rulesBefore = markRules(wanNs, false);
  auto fwsBefore = fws(wanNs, "wl0");
  ASSERT_TRUE(agent_.WriteRequest(requestText(app, {app.A}, {app.B}, {app.C})));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout(pass, passes + 1)) << agent_.Dump();
  ASSERT_TRUE(agent_.Daemon().Signal(SIGTERM));
  EXPECT_EQ(agent_.Daemon().Wait(std::chrono::seconds(30)), 0) << agent_.Dump();
  std::string log = out();
  auto added = log.rfind(fmt::format("add qos fw filter, line:wl0, netns:{}, fw 0x200/0xff00", wan.Pid()));
  auto exit = log.rfind("recv SIGTERM/SIGINT, exit now");
  ASSERT_NE(exit, std::string::npos) << log;
  // shaping, rules and classifiers stay in the kernel
  if (log.find("pass cancelled, stage:tasks", log.rfind(pass)) != std::string::npos) {
    EXPECT_TRUE(added == std::string::npos || added < log.rfind(pass)) << log;
    EXPECT_EQ(markRules(wanNs, false), rulesBefore);
    EXPECT_EQ(fws(wanNs, "wl0"), fwsBefore);
  } else {
    EXPECT_NE(added, std::string::npos) << log;
    EXPECT_LT(added, exit);
    EXPECT_THAT(markRules(wanNs, false), ElementsAre(cgroupRule(0x100002, 1002, app.B, 0x200)));
    EXPECT_THAT(fws(wanNs, "wl0"), ElementsAre(fwOf(0x02)));
  }
  EXPECT_EQ(root(host, "wa"), (Root{kRoot, 12'500'000, 5'000'000, {1'250'000}}));
  EXPECT_EQ(root(wanNs, "wl0"), (Root{kRoot, 6'250'000, 2'500'000, {1'250'000}}));
  EXPECT_EQ(cgroups(host, "wa"), 1);
  EXPECT_TRUE(agent_.StatusExists());
}

TEST_F(DockerE2eTest, LineThatMovesIsSetUpInItsNewNamespaceAndALostNamespaceIsSkipped) {
  Apps app;
  const std::string host = ns_.Path();
  WanLineContainer& w1 = wanLine();
  WanLineContainer& w2 = wanLine();
  ASSERT_TRUE(w1.Ok() && w2.Ok());
  const std::string ns1 = w1.NetnsPath(), ns2 = w2.NetnsPath();
  const int64_t inode2 = w2.Inode();

  ASSERT_TRUE(agent_.WriteDialLines({{"wa", 1}, {"wl0", 2, w1.Inode()}}));
  ASSERT_TRUE(agent_.WriteRequest(requestText(app, {app.A}, {}, {})));
  start();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(root(host, "wa"), (Root{kRoot, 12'500'000, 5'000'000, {1'250'000}})) << agent_.Dump();
  EXPECT_EQ(root(ns1, "wl0"), (Root{kRoot, 6'250'000, 2'500'000, {1'250'000}}));
  EXPECT_FALSE(root(ns2, "wl0").has_value());
  ASSERT_TRUE(setClassBytes(host, "wa", 1, 123456));

  // line 2 now lives in the second container's namespace
  ASSERT_TRUE(agent_.WriteDialLines({{"wa", 1}, {"wl0", 2, inode2}}));
  ASSERT_TRUE(forcedPass()) << agent_.Dump();
  EXPECT_EQ(root(ns2, "wl0"), (Root{kRoot, 6'250'000, 2'500'000, {1'250'000}})) << agent_.Dump();
  EXPECT_FALSE(root(ns1, "wl0").has_value());
  EXPECT_THAT(out(), HasSubstr(fmt::format("delete line qdisc success, line:wl0, netns:{}", w1.Pid())));
  // the host line was compared, found matching and kept its counters
  EXPECT_EQ(classBytes(host, "wa", 1), 123456u);
  EXPECT_EQ(CountOf(out(), "set line qdisc, kind:ptb, line:wa,"), 1) << agent_.Dump();

  // the second container goes away; a changed ceiling for line 1 still reaches line 1
  ASSERT_EQ(support::Run({support::DockerCli(), "rm", "-f", w2.Id()}).status, 0);
  ASSERT_TRUE(applyRequest(requestText(app, {app.A}, {}, {}, 80))) << agent_.Dump();
  EXPECT_THAT(out(), HasSubstr(fmt::format("the line with netns inode:{} not find match netns pid", inode2)));
  EXPECT_EQ(root(host, "wa"), (Root{kRoot, 10'000'000, 5'000'000, {1'250'000}})) << agent_.Dump();
  EXPECT_FALSE(root(ns1, "wl0").has_value());
  EXPECT_THAT(agent_.Status(), HasSubstr("\"ceil\": 80"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// ---- Following the Engine: the shipped executable with its real 60 s tick ----
//
// No test period is set, so only the Engine's event stream, the netlink
// notifications and the folders' watch can explain a reaction within
// seconds. The measured reaction times are printed.

const std::string kRealBinary = QOS_REAL_BINARY;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double millisSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class EngineEventsTest : public DockerE2eTest {
 protected:
  EngineEventsTest() : DockerE2eTest(kRealBinary) {}

  void startReal(const std::string& dockerHost) {
    std::vector<std::string> env = kernel_.Env(true);
    env.push_back("DOCKER_HOST=" + dockerHost);
    ASSERT_TRUE(agent_.Start({}, env));
    ASSERT_TRUE(agent_.Daemon().WaitForStdout("pass trigger:start", 1, 30s)) << agent_.Dump();
    ASSERT_TRUE(statusWritten(std::filesystem::file_time_type::min(), 30s)) << agent_.Dump();
    // the watcher follows the first pass's view once it has ended
    std::this_thread::sleep_for(300ms);
  }
  std::filesystem::file_time_type statusTime() {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(agent_.TmpDir() + "/qos-status.json", ec);
    return ec ? std::filesystem::file_time_type::min() : t;
  }
  // Waits until the status file is written after since: a pass has ended.
  bool statusWritten(std::filesystem::file_time_type since, std::chrono::milliseconds timeout) {
    return support::WaitUntil([&] { return statusTime() > since; }, timeout);
  }
  // Waits up to 2 s for done; prints and returns the time taken, or -1.
  template <class Pred>
  double reaction(const std::string& what, Clock::time_point since, Pred done) {
    bool ok = support::WaitUntil(done, 2s);
    double ms = millisSince(since);
    std::printf("[reaction] %s: %s after %.0f ms\n", what.c_str(), ok ? "done" : "NOT done", ms);
    return ok ? ms : -1;
  }
  bool hasRule(const std::string& nsPath, const std::string& rule) {
    auto rules = markRules(nsPath, false);
    return std::find(rules.begin(), rules.end(), rule) != rules.end();
  }
  bool hasFw(const std::string& nsPath, const std::string& dev, const Fw& fw) {
    auto got = fws(nsPath, dev);
    return std::find(got.begin(), got.end(), fw) != got.end();
  }
  // An application container of app (uid), classified by the cgroup parent
  // from its first moment.
  support::DockerContainer& runApp(int uid, const std::string& app, const support::CgroupParent& parent) {
    support::ContainerSpec spec{appName(uid, app)};
    spec.cgroupParent = parent.Path();
    return run(std::move(spec));
  }

  // The parent goes once the daemon and the containers below it are gone.
  void TearDown() override {
    agent_.Daemon().Stop(SIGTERM);
    containers_.clear();
    parent_.reset();
  }

  std::unique_ptr<support::CgroupParent> parent_ = std::make_unique<support::CgroupParent>(0x100001);
};

TEST_F(EngineEventsTest, ANewApplicationContainerGetsItsRuleAndClassifierWithinTwoSeconds) {
  Apps app;
  const std::string host = ns_.Path();
  ASSERT_TRUE(parent_->Ok());
  ASSERT_TRUE(agent_.ShareNetClsGroup(parent_->Name()));
  ASSERT_TRUE(agent_.WriteDialLines({{"wa", 1}}));
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}}, {{app.A}, {app.B}, {}, {}})));
  startReal("unix:///var/run/docker.sock");
  ASSERT_FALSE(HasFailure());
  EXPECT_THAT(out(), HasSubstr("classful:true"));
  EXPECT_THAT(fws(host, "wa"), IsEmpty());

  const auto ruleA = cgroupRule(0x100001, 1201, app.A, 0x100);
  const auto ruleB = cgroupRule(0x100001, 1202, app.B, 0x200);
  auto& a = runApp(1201, app.A, *parent_);
  auto started = Clock::now();
  ASSERT_TRUE(a.Ok()) << a.Error();
  EXPECT_GE(reaction("new application container: MARK rule and fw classifier", started,
                     [&] { return hasRule(host, ruleA) && hasFw(host, "wa", fwOf(0x01)); }),
            0)
      << agent_.Dump();
  // and a second one, once the first reaction is over
  std::this_thread::sleep_for(500ms);
  auto& b = runApp(1202, app.B, *parent_);
  started = Clock::now();
  ASSERT_TRUE(b.Ok()) << b.Error();
  EXPECT_GE(reaction("second application container", started,
                     [&] { return hasRule(host, ruleB) && hasFw(host, "wa", fwOf(0x02)); }),
            0)
      << agent_.Dump();
  EXPECT_TRUE(hasRule(host, ruleA));
  EXPECT_THAT(out(), Not(HasSubstr("pass trigger:tick")));
  EXPECT_THAT(out(), HasSubstr("pass trigger:event"));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

TEST_F(EngineEventsTest, AWanLineContainerRestartedIsShapedWithinTwoSeconds) {
  Apps app;
  // The WAN-line container makes its line itself whenever it starts, in the
  // new namespace each start gives it.
  support::ContainerSpec spec{support::UniqueName("wanlinker-qosev"), "none"};
  spec.caps = {"NET_ADMIN"};
  spec.cmd = {"sh", "-c", "ip link add wl0 type veth && ip link set wl0 up && exec sleep 100000"};
  auto& wan = run(std::move(spec));
  ASSERT_TRUE(wan.Ok()) << wan.Error();
  auto lineUp = [](const std::string& nsPath) { return ifIndexIn(nsPath, "wl0") > 0; };
  ASSERT_TRUE(support::WaitUntil([&] { return lineUp(netnsPath(wan.Pid())); }, 5s));
  ASSERT_TRUE(agent_.WriteDialLines({{"wa", 1}, {"wl0", 2, netnsInode(wan.Pid())}}));
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}, {{"2"}, 50, 20}}, {{app.A}, {}, {}, {}})));
  startReal("unix:///var/run/docker.sock");
  ASSERT_FALSE(HasFailure());
  const Root wanRoot{kRoot, 6'250'000, 2'500'000, {}};
  EXPECT_EQ(root(netnsPath(wan.Pid()), "wl0"), wanRoot) << agent_.Dump();

  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(support::Run({support::DockerCli(), "restart", "-t", "0", wan.Id()}).status, 0);
    auto restarted = Clock::now();
    auto pid = std::atoll(
        support::Run({support::DockerCli(), "inspect", "-f", "{{.State.Pid}}", wan.Id()}).out.c_str());
    ASSERT_GT(pid, 0);
    const std::string nsPath = netnsPath(pid);
    // the dialler finds the line in its new namespace
    ASSERT_TRUE(support::WaitUntil([&] { return lineUp(nsPath); }, 2s));
    ASSERT_TRUE(agent_.WriteDialLines({{"wa", 1}, {"wl0", 2, netnsInode(pid)}}));
    EXPECT_GE(reaction(fmt::format("WAN-line container restarted ({}): its line shaped", round), restarted,
                       [&] { return root(nsPath, "wl0") == wanRoot; }),
              0)
        << agent_.Dump();
  }
  EXPECT_THAT(out(), Not(HasSubstr("pass trigger:tick")));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

// The Engine is reached through a socket the test can cut: cutting it is
// an Engine that stops (its socket goes away, its connections break),
// resuming it one that starts again. The machine's Engine runs on for
// everyone else.
TEST_F(EngineEventsTest, AnEngineStoppedAndStartedAgainDeletesNothingAndItsEventsResume) {
  Apps app;
  const std::string host = ns_.Path();
  support::EngineProxy engine{agent_.Root() + "/engine.sock"};
  ASSERT_TRUE(engine.Ok());
  ASSERT_TRUE(parent_->Ok());
  ASSERT_TRUE(agent_.ShareNetClsGroup(parent_->Name()));
  auto& a = runApp(1301, app.A, *parent_);
  ASSERT_TRUE(a.Ok()) << a.Error();
  ASSERT_TRUE(agent_.WriteDialLines({{"wa", 1}}));
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}}, {{app.A}, {app.B}, {}, {}})));
  startReal(engine.Host());
  ASSERT_FALSE(HasFailure());
  const auto ruleA = cgroupRule(0x100001, 1301, app.A, 0x100);
  ASSERT_TRUE(hasRule(host, ruleA)) << agent_.Dump();
  ASSERT_TRUE(hasFw(host, "wa", fwOf(0x01)));
  auto intact = [&] { return hasRule(host, ruleA) && hasFw(host, "wa", fwOf(0x01)); };

  engine.Cut();
  auto cut = Clock::now();
  // a pass while the Engine is away: forced, and one the request's change starts
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("engine events lost", 1, 5s)) << agent_.Dump();
  auto before = statusTime();
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(statusWritten(before, 10s)) << agent_.Dump();
  EXPECT_TRUE(intact()) << agent_.Dump();
  before = statusTime();
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 90, 40}}, {{app.A}, {app.B}, {}, {}})));
  ASSERT_TRUE(statusWritten(before, 10s)) << agent_.Dump();
  EXPECT_TRUE(intact()) << agent_.Dump();
  EXPECT_EQ(root(host, "wa"), (Root{kRoot, 11'250'000, 5'000'000, {}}));
  // the Engine stays away a while longer
  while (millisSince(cut) < 4000) {
    EXPECT_TRUE(intact());
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_THAT(out(), HasSubstr("keep the last known"));

  // The Engine is back: the stream comes back, and with it a pass
  int accepted = engine.Accepted();
  ASSERT_TRUE(engine.Resume());
  auto resumed = Clock::now();
  EXPECT_GE(reaction("Engine back: event stream reconnected", resumed,
                     [&] { return engine.Accepted() > accepted && CountOf(out(), "engine events lost") >= 1; }),
            0);
  std::this_thread::sleep_for(1s);
  // events resume: a new container is classified within seconds
  auto& b = runApp(1302, app.B, *parent_);
  auto started = Clock::now();
  ASSERT_TRUE(b.Ok()) << b.Error();
  const auto ruleB = cgroupRule(0x100001, 1302, app.B, 0x200);
  EXPECT_GE(reaction("new container after the Engine came back", started,
                     [&] { return hasRule(host, ruleB) && hasFw(host, "wa", fwOf(0x02)); }),
            0)
      << agent_.Dump();
  EXPECT_TRUE(intact());
  EXPECT_THAT(out(), Not(HasSubstr("delete iptables rule")));
  EXPECT_THAT(out(), Not(HasSubstr("delete invalid filter")));
  EXPECT_THAT(out(), Not(HasSubstr("pass trigger:tick")));
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

}  // namespace
