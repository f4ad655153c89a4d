// Real traffic through the htb tree, on a kernel that has htb, fw and cgroup
// itself (Debian's stock kernels; scripts/test-vm.sh runs this in a guest).
// No stand-in: on a kernel without them the agent falls back to tbf and the
// test is skipped.
//
// A line (veth wa, in the agent's namespace) leads to a receiver namespace.
// Every source is one the agent classifies itself:
//   - containers of a scripted Engine (each a process in a real net_cls group
//     of its own): the agent gives them MARK rules and fw classifiers;
//   - a host program of its table: the agent makes the real qos_high group,
//     moves the program there and adds the cgroup classifier.
// Sender threads join a container's group, or the program's, before they
// make their socket, so their packets are that source's. The receiver counts
// what arrives.
//
// QOS_TRAFFIC_CEIL, QOS_TRAFFIC_RATE and QOS_TRAFFIC_APP (Mbit/s) replace the
// default 100, 50 and 10. Where the machine cannot fill such a line (an
// emulated guest), all three are scaled down by one factor, so that the
// senders can saturate it and the ratios stay; QOS_TRAFFIC_SCALE=off keeps
// them as given. Measured rates are printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon.h"
#include "support/docker.h"
#include "support/e2e.h"
#include "task/fake_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using support::CountOf;

const std::string kBinary = QOS_BINARY;
constexpr size_t kPayload = 1400;
constexpr size_t kWireOverhead =
    14 + 20 + 8;  // Ethernet, IPv4, UDP: what the qdisc counts beyond the payload
constexpr const char* kSrcAddr = "10.231.77.1";
constexpr const char* kDstAddr = "10.231.77.2";
// A pass under emulation (iptables, the task scan) takes many seconds.
constexpr std::chrono::milliseconds kSlow{120000};
// Each phase sends for kWarmUp + kWindow and measures over the window only:
// by then every class has spent the burst its bucket held.
constexpr std::chrono::milliseconds kWarmUp{1500};
constexpr std::chrono::milliseconds kWindow{3000};

double envMbit(const char* name, double dflt) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return dflt;
  return std::atof(v);
}

double mbit(uint64_t bytes, double seconds) { return static_cast<double>(bytes) * 8 / seconds / 1e6; }

// Runs fn on a thread that has entered the network namespace at path; the
// sockets it makes stay there.
template <typename Fn>
void inNetns(const std::string& path, Fn fn) {
  std::thread t([&] {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    fn();
  });
  t.join();
}

// One receiving port: counts the payload bytes and packets that arrive.
class Receiver {
 public:
  Receiver(const std::string& nsPath, uint16_t port) : port_(port) {
    inNetns(nsPath, [&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int big = 8 << 20;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
      timeval tv{0, 100000};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, kDstAddr, &a.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ >= 0) thread_ = std::thread([this] { loop(); });
  }
  ~Receiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  uint64_t Bytes() const { return bytes_.load(); }
  // What the qdisc counted for them: the payload with its headers.
  uint64_t WireBytes() const { return bytes_.load() + packets_.load() * kWireOverhead; }

 private:
  void loop() {
    std::vector<char> buf(65536);
    while (!stop_) {
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n > 0) {
        bytes_ += static_cast<uint64_t>(n);
        ++packets_;
      }
    }
  }
  uint16_t port_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0}, packets_{0};
  std::thread thread_;
};

// One sending flow: a UDP socket in the line's namespace, made by a thread
// of a net_cls group (its "tasks" file; "" for none), sending to a receiver
// as fast as it may (pace 0) or at pace payload bytes per second.
struct Flow {
  Receiver* to = nullptr;
  std::string groupTasks;
  double pace = 0;
};

// What a phase measured over its window, per flow: payload sent, payload and
// wire bytes received, in Mbit/s.
struct Rates {
  std::vector<double> sent, received, wire;
  double Wire() const {
    double sum = 0;
    for (double w : wire) sum += w;
    return sum;
  }
};

// Sends every flow for kWarmUp + kWindow and measures over the window.
Rates run(const std::string& nsPath, const std::vector<Flow>& flows) {
  const size_t n = flows.size();
  std::vector<std::atomic<uint64_t>> sent(n);
  std::vector<std::thread> threads;
  auto start = Clock::now() + std::chrono::milliseconds(50);
  auto end = start + kWarmUp + kWindow + std::chrono::milliseconds(200);
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      const Flow& f = flows[i];
      // A descriptor table of its own, as a process of a container has: a
      // task that joins a net_cls group (or whose group gets a new class id)
      // gives that class id to every socket of its table, which would
      // otherwise be every sender's.
      if (::unshare(CLONE_FILES) != 0) return;
      int nsFd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (nsFd < 0) return;
      bool entered = ::setns(nsFd, CLONE_NEWNET) == 0;
      ::close(nsFd);
      if (!entered) return;
      // a socket takes the class id of the group its maker is in
      if (!f.groupTasks.empty()) {
        std::ofstream(f.groupTasks) << ::syscall(SYS_gettid) << "\n";
      }
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(f.to->Port());
      ::inet_pton(AF_INET, kDstAddr, &a.sin_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
      }
      std::vector<char> buf(kPayload, 'q');
      std::this_thread::sleep_until(start);
      uint64_t total = 0;
      for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (f.pace > 0) {
          double due = std::chrono::duration<double>(now - start).count() * f.pace;
          if (static_cast<double>(total) > due) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
          }
        }
        if (::send(fd, buf.data(), buf.size(), 0) > 0) {
          total += kPayload;
          sent[i] = total;
        }
      }
      ::close(fd);
    });
  }
  auto sample = [&](std::vector<uint64_t>& s, std::vector<uint64_t>& r, std::vector<uint64_t>& w) {
    for (size_t i = 0; i < n; ++i) {
      s.push_back(sent[i].load());
      r.push_back(flows[i].to->Bytes());
      w.push_back(flows[i].to->WireBytes());
    }
  };
  std::vector<uint64_t> s0, r0, w0, s1, r1, w1;
  std::this_thread::sleep_until(start + kWarmUp);
  auto t0 = Clock::now();
  sample(s0, r0, w0);
  std::this_thread::sleep_until(start + kWarmUp + kWindow);
  auto t1 = Clock::now();
  sample(s1, r1, w1);
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(t1 - t0).count();
  Rates out;
  for (size_t i = 0; i < n; ++i) {
    out.sent.push_back(mbit(s1[i] - s0[i], seconds));
    out.received.push_back(mbit(r1[i] - r0[i], seconds));
    out.wire.push_back(mbit(w1[i] - w0[i], seconds));
  }
  // let the queues drain before the next phase
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return out;
}

// A container of the scripted Engine: a process in a net_cls group of its
// own, "docker/<id>", with a class id that no class of the line has.
struct Container {
  Container(int uid, const std::string& app, uint32_t classid)
      : id(support::RandomContainerId()),
        name("/" + std::to_string(uid) + "_traffic_" + app),
        group("docker/" + id, classid) {
    ok = group.Ok() && proc.Start({"600"});
    if (ok) std::ofstream(group.Dir() + "/cgroup.procs") << proc.Pid() << "\n";
  }
  std::string Tasks() const { return group.Dir() + "/tasks"; }
  std::string Entry() const {
    return R"({"Id":")" + id + R"(","Names":[")" + name + R"("],"HostConfig":{"NetworkMode":"default"}})";
  }
  std::string Inspect() const {
    return R"({"Id":")" + id + R"(","Name":")" + name + R"(","Path":"sleep","State":{"Running":true,"Pid":)" +
           std::to_string(proc.Pid()) + R"(},"Config":{"Env":[]},"HostConfig":{"NetworkMode":"default"}})";
  }

  std::string id, name;
  support::NetClsGroup group;
  support::Daemon proc{"sleep"};
  bool ok = false;
};

class HtbTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(netCls_.Ok()) << "no net_cls hierarchy";
    // the line: wa in the agent's namespace, its peer wb in the receiver's
    ASSERT_EQ(support::Run({"ip", "link", "add", "wa", "netns", src_.Name(), "type", "veth", "peer", "name",
                            "wb", "netns", dst_.Name()})
                  .status,
              0);
    src_.Exec({"ip", "addr", "add", std::string(kSrcAddr) + "/24", "dev", "wa"});
    dst_.Exec({"ip", "addr", "add", std::string(kDstAddr) + "/24", "dev", "wb"});
    src_.Exec({"ip", "link", "set", "wa", "up"});
    dst_.Exec({"ip", "link", "set", "wb", "up"});
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}}));
    ASSERT_TRUE(engine_.Ok());
  }

  // The Engine lists the containers, each with its process.
  void listContainers(const std::vector<const Container*>& cs) {
    std::string list;
    for (const auto* c : cs) {
      list += (list.empty() ? "" : ",") + c->Entry();
      engine_.On("GET /containers/" + c->id + "/json", {200, c->Inspect()});
      ASSERT_TRUE(agent_.ShareNetClsGroup("docker/" + c->id)) << c->id;
    }
    engine_.On("GET /_ping", {200, "OK"});
    engine_.On("GET /containers/json", {200, "[" + list + "]"});
  }

  std::string out() { return agent_.Daemon().Stdout(); }

  support::TestNetns src_{"qs"};
  support::TestNetns dst_{"qd"};
  support::NetClsMount netCls_;
  // Declared before the agent: they outlive the daemon that was shown them.
  std::unique_ptr<support::NetClsGroup> highGroup_, dockerGroup_;
  std::vector<std::unique_ptr<Container>> containers_;
  support::E2eAgent agent_{kBinary, src_};
  // The Engine's socket lies in the agent's tree, which its daemon sees as it is.
  tasktest::FakeEngine engine_{agent_.Root() + "/engine.sock"};
};

TEST_F(HtbTrafficTest, SharingRulesHoldForRealTraffic) {
  double ceil = envMbit("QOS_TRAFFIC_CEIL", 100), rate = envMbit("QOS_TRAFFIC_RATE", 50),
         app = envMbit("QOS_TRAFFIC_APP", 10);
  const char* scaleEnv = std::getenv("QOS_TRAFFIC_SCALE");
  const bool scale = scaleEnv == nullptr || std::string(scaleEnv) != "off";

  // The group the agent gives its High programs: made here (and shown to the
  // daemon) so that it is a real one; the agent sets its class id.
  const std::string highDir = std::string(support::kNetClsRoot) + "/qos_high";
  if (std::filesystem::exists(highDir)) GTEST_SKIP() << highDir << " exists: another agent runs here";
  highGroup_ = std::make_unique<support::NetClsGroup>("qos_high");
  ASSERT_TRUE(highGroup_->Ok());
  ASSERT_TRUE(agent_.ShareNetClsGroup("qos_high"));

  Receiver rxHigh(dst_.Path(), 5001), rxCg(dst_.Path(), 5101), rxLow(dst_.Path(), 5003),
      rxApp(dst_.Path(), 5013);
  ASSERT_TRUE(rxApp.Ok() && rxLow.Ok() && rxHigh.Ok() && rxCg.Ok());

  // What this machine can push through the bare line with two senders at
  // once, as the shaped phases do.
  Rates bare = run(src_.Path(), {{&rxHigh, "", 0}, {&rxLow, "", 0}});
  double capacity = bare.Wire();
  // what went to High's ports before the tree was there
  const uint64_t highBeforeTree = rxHigh.WireBytes() + rxCg.WireBytes();
  std::printf("[traffic] bare line, two senders: sent %.1f + %.1f Mbit/s, %.1f Mbit/s on the wire\n",
              bare.sent[0], bare.sent[1], capacity);
  // Shaping costs the senders' CPUs much more (MARK rules, classifying,
  // queueing, dropping, timers): in an emulated guest a shaped line carried
  // a fifth of the bare one, so an eighth leaves them room to saturate it.
  // (in tenths, or hundredths below a tenth: a busy host slows the guest)
  double raw = capacity / 8 / ceil;
  double factor = std::min(1.0, raw >= 0.1 ? std::floor(raw * 10) / 10 : std::floor(raw * 100) / 100);
  if (scale && factor < 1.0) {
    ASSERT_GT(factor, 0) << "too slow a machine for this test: " << capacity << " Mbit/s";
    ceil *= factor;
    rate *= factor;
    app *= factor;
    std::printf("[traffic] scaled by %.2f to what the senders can saturate\n", factor);
  }
  // the request takes whole Mbit/s
  uint64_t c = static_cast<uint64_t>(std::lround(ceil)), r = static_cast<uint64_t>(std::lround(rate)),
           a = static_cast<uint64_t>(std::lround(app));
  ASSERT_GE(a, 1u) << "too slow a machine for this test";
  std::printf("[traffic] line: ceil %lu Mbit/s, rate %lu Mbit/s, Low application %lu Mbit/s\n",
              static_cast<unsigned long>(c), static_cast<unsigned long>(r), static_cast<unsigned long>(a));

  // appH High; appL Low with its rate (slot 1: class ffee:13); appB Low
  dockerGroup_ = std::make_unique<support::NetClsGroup>("docker");
  ASSERT_TRUE(dockerGroup_->Ok());
  const std::string appH = support::RandomAppId(), appL = support::RandomAppId(),
                    appB = support::RandomAppId();
  containers_.push_back(std::make_unique<Container>(1001, appH, 0x100001));
  containers_.push_back(std::make_unique<Container>(1002, appL, 0x100002));
  containers_.push_back(std::make_unique<Container>(1003, appB, 0x100003));
  for (const auto& ct : containers_) ASSERT_TRUE(ct->ok) << ct->name;
  const Container &cH = *containers_[0], &cL = *containers_[1], &cB = *containers_[2];
  listContainers({&cH, &cL, &cB});
  support::TableProgram program;
  ASSERT_TRUE(program.Ready());

  ASSERT_TRUE(agent_.WriteRequest(
      support::RequestDocument({{{"1"}, c, r}}, {{appH}, {}, {appL, appB}, {{appL, a}}})));
  const std::string metricsDir = agent_.Root() + "/prom";
  ASSERT_TRUE(std::filesystem::create_directory(metricsDir));
  ASSERT_TRUE(agent_.Start({"-compat", "htb", "-metrics", metricsDir},
                           {"QOS_TEST_TICK_MS=200", "DOCKER_HOST=" + engine_.Host()}));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("configs are same, ignore to do", 1, kSlow)) << agent_.Dump();
  if (out().find("qdisc kind:htb, classful:true") == std::string::npos)
    GTEST_SKIP() << "the kernel lacks htb, u32, fw or cgroup: the agent runs tbf";

  // the tree of the request
  std::string classes = src_.Exec({"tc", "class", "show", "dev", "wa"}).out;
  std::printf("[traffic] tree:\n%s", classes.c_str());
  for (const char* id :
       {"ffee:100", "ffee:1 ", "ffee:2 ", "ffee:3 ", "ffee:101", "ffee:102", "ffee:103", "ffee:13 "})
    EXPECT_NE(classes.find(std::string("class htb ") + id), std::string::npos) << id;
  // the agent's own classification: a MARK rule per container, an fw
  // classifier per mark, the cgroup classifier for its program in its group
  std::string rules = src_.Exec({"iptables", "-t", "mangle", "-S"}).out;
  std::string filters = src_.Exec({"tc", "filter", "show", "dev", "wa"}).out;
  std::printf("[traffic] MARK rules:\n%s[traffic] classifiers:\n%s", rules.c_str(), filters.c_str());
  EXPECT_EQ(CountOf(rules, "-j MARK"), 3) << rules;
  for (const char* fw : {"handle 0x100/0xff00 classid ffee:1 ", "handle 0x300/0xff00 classid ffee:3 ",
                         "handle 0x1300/0xff00 classid ffee:13 "})
    EXPECT_NE(filters.find(fw), std::string::npos) << fw << "\n" << filters;
  EXPECT_NE(filters.find("cgroup"), std::string::npos) << filters;
  std::string programGroup;
  std::ifstream procCgroup("/proc/" + std::to_string(program.Pid()) + "/cgroup");
  for (std::string l; std::getline(procCgroup, l);)
    if (l.find(":net_cls:") != std::string::npos) programGroup = l.substr(l.find(":net_cls:") + 9);
  EXPECT_EQ(programGroup, "/qos_high");
  std::string highClassid;
  std::ifstream(highDir + "/net_cls.classid") >> highClassid;
  EXPECT_EQ(highClassid, std::to_string(0xFFEE0001u));
  ASSERT_FALSE(HasFailure()) << agent_.Dump();

  // the first statistics sample
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("stats netns:0, line:wa,", 1, kSlow)) << agent_.Dump();
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("configs are same, ignore to do",
                                            CountOf(out(), "configs are same") + 1, kSlow));
  uint64_t highSince = rxHigh.WireBytes() + rxCg.WireBytes(),
           lowSince = rxLow.WireBytes() + rxApp.WireBytes();
  const std::string highTasks = highDir + "/tasks";
  const double margin = 0.10;

  // 1. the rate-limited application alone, flooding: held to its rate
  Rates p1 = run(src_.Path(), {{&rxApp, cL.Tasks(), 0}});
  std::printf("[traffic] 1. Low application alone: %.2f Mbit/s on the wire (its rate %lu), sent %.2f\n",
              p1.wire[0], static_cast<unsigned long>(a), p1.sent[0]);
  EXPECT_LE(p1.wire[0], a * (1 + margin)) << "the application went above its rate";
  EXPECT_GE(p1.wire[0], a * (1 - margin)) << "the application did not get its rate";

  // 2. High (the program's group) at the line's rate while Low (a
  // container) floods: High keeps its guaranteed rate, Low takes the rest
  // and the line is full, never above its ceiling
  Rates p2 = run(src_.Path(), {{&rxCg, highTasks, r * 1e6 / 8}, {&rxLow, cB.Tasks(), 0}});
  std::printf(
      "[traffic] 2. High paced at %lu: sent %.2f, %.2f Mbit/s on the wire; Low flooding: sent %.2f, %.2f on "
      "the "
      "wire; line %.2f Mbit/s\n",
      static_cast<unsigned long>(r), p2.sent[0], p2.wire[0], p2.sent[1], p2.wire[1], p2.Wire());
  ASSERT_GE(p2.sent[0], r * (1 - margin)) << "this machine could not offer High's rate: nothing is measured";
  EXPECT_GE(p2.wire[0], r * (1 - margin)) << "High lost its guaranteed rate";
  EXPECT_GE(p2.Wire(), c * (1 - margin)) << "Low did not saturate the line";
  EXPECT_LE(p2.Wire(), c * (1 + margin / 2)) << "the line went above its ceiling";

  // 3. everything floods at once: the line stays at its ceiling, High first,
  // the application within its rate
  Rates p3 = run(
      src_.Path(),
      {{&rxHigh, cH.Tasks(), 0}, {&rxCg, highTasks, 0}, {&rxLow, cB.Tasks(), 0}, {&rxApp, cL.Tasks(), 0}});
  double high3 = p3.wire[0] + p3.wire[1];
  std::printf(
      "[traffic] 3. all flooding: line %.2f Mbit/s on the wire; High %.2f (container %.2f, program %.2f), "
      "Low %.2f, Low application %.2f\n",
      p3.Wire(), high3, p3.wire[0], p3.wire[1], p3.wire[2], p3.wire[3]);
  EXPECT_GE(p3.Wire(), c * (1 - margin)) << "the line was not full";
  EXPECT_LE(p3.Wire(), c * (1 + margin / 2)) << "the line went above its ceiling";
  EXPECT_GE(high3, r * (1 - margin)) << "High lost its guaranteed rate";
  EXPECT_GT(high3, p3.wire[2] + p3.wire[3]) << "High is not served first";
  EXPECT_LE(p3.wire[3], a * (1 + margin)) << "the application went above its rate";

  // 4. the statistics line of the next sample agrees with what went through
  // the classes since the first: High (cls[0]) and Low (cls[2], with its
  // application) in megabits of 2^20 bits per second over the interval
  uint64_t highBytes = rxHigh.WireBytes() + rxCg.WireBytes() - highSince;
  uint64_t lowBytes = rxLow.WireBytes() + rxApp.WireBytes() - lowSince;
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("stats netns:0, line:wa,", 2, kSlow)) << agent_.Dump();
  std::string text = out();
  std::smatch m;
  std::regex line(
      R"(stats netns:0, line:wa, cls\[0\]:d=\d+;o=\d+;s=([0-9.]+)m, cls\[1\]:d=\d+;o=\d+;s=([0-9.]+)m, )"
      R"(cls\[2\]:d=\d+;o=\d+;s=([0-9.]+)m, apps:d=\d+s=([0-9.]+)m)");
  std::string last;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) last = (*it)[0];
  ASSERT_TRUE(std::regex_search(last, m, line)) << text;
  // s = (bytes >> 17) / interval with one interval for every class: the
  // classes' shares of the line agree with the shares received
  double sHigh = std::stod(m[1]), sLow = std::stod(m[3]), sApp = std::stod(m[4]);
  std::printf(
      "[traffic] 4. statistics line: High s=%.2fm, Low s=%.2fm, application s=%.2fm; "
      "received on the wire since the first sample: High %lu bytes, Low %lu bytes\n",
      sHigh, sLow, sApp, static_cast<unsigned long>(highBytes), static_cast<unsigned long>(lowBytes));
  ASSERT_GT(sHigh + sLow, 0);
  double shareStats = sHigh / (sHigh + sLow);
  double shareSent = static_cast<double>(highBytes) / static_cast<double>(highBytes + lowBytes);
  EXPECT_NEAR(shareStats, shareSent, 0.05);
  // and the High class counter the line was computed from holds every byte
  // High's sources got through since the tree was made
  std::string stats = src_.Exec({"tc", "-s", "class", "show", "dev", "wa", "classid", "ffee:1"}).out;
  std::smatch sent;
  ASSERT_TRUE(std::regex_search(stats, sent, std::regex(R"(Sent (\d+) bytes)"))) << stats;
  double counted = std::stod(sent[1]);
  uint64_t highTree = rxHigh.WireBytes() + rxCg.WireBytes() - highBeforeTree;
  std::printf("[traffic] High class counter %.0f bytes, High's sources received on the wire %lu bytes\n",
              counted, static_cast<unsigned long>(highTree));
  EXPECT_NEAR(counted / static_cast<double>(highTree), 1.0, 0.05);

  // 5. the metrics file of the next tick: the High class's counter, as the
  // kernel holds it, and so what High's sources got through
  int ticks = support::CountOf(out(), "configs are same, ignore to do");
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("configs are same, ignore to do", ticks + 2, kSlow));
  std::ifstream file(metricsDir + "/qos.prom");
  std::string metrics((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::printf("[traffic] metrics file:\n%s", metrics.c_str());
  std::smatch fromFile;
  ASSERT_TRUE(std::regex_search(
      metrics, fromFile,
      std::regex(R"(\nqos_class_bytes_total\{line="wa",class="ffee:1",priority="high",slot="0"\} (\d+)\n)")))
      << metrics;
  EXPECT_EQ(std::stod(fromFile[1]), counted) << "the High class's counter moved without traffic?";
  EXPECT_NEAR(std::stod(fromFile[1]) / static_cast<double>(highTree), 1.0, 0.05);
  EXPECT_NE(metrics.find("\nqos_line_shaped{line=\"wa\",line_id=\"1\",netns=\"0\"} 1\n"), std::string::npos);
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

}  // namespace
