// Real traffic through the htb tree, on a kernel that has htb, fw and cgroup
// itself (Debian's stock kernels; scripts/test-vm.sh runs this in a guest).
// No stand-in: on a kernel without them the agent falls back to tbf and the
// test is skipped.
//
// A line (veth wa, in the agent's namespace) leads to a receiver namespace.
// Senders of our own push UDP through it: marked ones (SO_MARK, as the MARK
// rules of the agent mark a container's packets) and one in a real net_cls
// cgroup (as the agent places host programs). The agent's daemon builds the
// tree from a request (ceiling, rate, one High and one rate-limited Low
// application) and adds the cgroup classifier for its listed program; the fw
// classifiers of the two marks are added with the agent's own handle, mask,
// priority and class, as it adds them for a container. The receiver counts
// what arrives.
//
// QOS_TRAFFIC_CEIL, QOS_TRAFFIC_RATE and QOS_TRAFFIC_APP (Mbit/s) replace the
// default 100, 50 and 10; with QOS_TRAFFIC_SCALE=auto the numbers are scaled
// down to what the machine can push when it cannot push 1.3 times the
// ceiling. Measured rates are printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon.h"
#include "support/e2e.h"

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

double envMbit(const char* name, double dflt) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return dflt;
  return std::atof(v);
}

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

// One receiving port: counts the payload bytes that arrive.
class Receiver {
 public:
  Receiver(const std::string& nsPath, uint16_t port) {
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
  uint64_t Bytes() const { return bytes_.load(); }
  uint64_t Packets() const { return packets_.load(); }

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
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0}, packets_{0};
  std::thread thread_;
};

// One sending flow: a UDP socket in the line's namespace with a mark or in a
// net_cls group, sending as fast as it may (pace 0) or at pace bytes/s.
struct Flow {
  std::string name;
  uint16_t port = 0;
  uint32_t mark = 0;
  std::string cgroupTasks;  // a net_cls group's "tasks" file, or ""
  double pace = 0;          // payload bytes per second; 0: flood
};

// Sends every flow for the duration; returns the payload bytes each sent.
std::vector<uint64_t> send(const std::string& nsPath, const std::vector<Flow>& flows,
                           std::chrono::milliseconds duration) {
  std::vector<uint64_t> sent(flows.size(), 0);
  std::vector<std::thread> threads;
  auto start = Clock::now() + std::chrono::milliseconds(50);
  auto end = start + duration;
  for (size_t i = 0; i < flows.size(); ++i) {
    threads.emplace_back([&, i] {
      const Flow& f = flows[i];
      int fd = -1;
      inNetns(nsPath, [&] {
        // cls_cgroup reads the class id the socket was made with
        if (!f.cgroupTasks.empty()) {
          std::ofstream(f.cgroupTasks) << ::syscall(SYS_gettid) << "\n";
        }
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      });
      if (fd < 0) return;
      if (f.mark != 0) ::setsockopt(fd, SOL_SOCKET, SO_MARK, &f.mark, sizeof f.mark);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(f.port);
      ::inet_pton(AF_INET, kDstAddr, &a.sin_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
      }
      std::vector<char> buf(kPayload, 'q');
      std::this_thread::sleep_until(start);
      uint64_t n = 0;
      for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (f.pace > 0) {
          double due = std::chrono::duration<double>(now - start).count() * f.pace;
          if (static_cast<double>(n) > due) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
          }
        }
        if (::send(fd, buf.data(), buf.size(), 0) > 0) n += kPayload;
      }
      sent[i] = n;
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  return sent;
}

double mbit(uint64_t bytes, double seconds) { return static_cast<double>(bytes) * 8 / seconds / 1e6; }

class HtbTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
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
  }
  void TearDown() override {
    if (!cgroup_.empty()) {
      // the senders have ended; their threads left the group with them
      ::rmdir(cgroup_.c_str());
    }
    if (!mounted_.empty()) {
      ::umount2(mounted_.c_str(), MNT_DETACH);
      ::rmdir(mounted_.c_str());
    }
  }

  // A real net_cls group with class id ffee:1 (High); "" when the kernel has
  // no net_cls.
  std::string highGroup() {
    std::string base = "/sys/fs/cgroup/net_cls";
    if (!std::filesystem::exists(base + "/net_cls.classid")) {
      char tmpl[] = "/tmp/qosnetclsXXXXXX";
      if (::mkdtemp(tmpl) == nullptr) return {};
      if (::mount("net_cls", tmpl, "cgroup", 0, "net_cls") != 0) {
        ::rmdir(tmpl);
        return {};
      }
      mounted_ = base = tmpl;
    }
    cgroup_ = base + "/qos_traffic_" + std::to_string(::getpid());
    ::mkdir(cgroup_.c_str(), 0755);
    std::ofstream(cgroup_ + "/net_cls.classid") << 0xFFEE0001u << "\n";
    return cgroup_ + "/tasks";
  }

  // The fw classifier the agent adds for a container of class index.
  void fw(uint32_t index) {
    auto r = src_.Exec({"tc", "filter", "replace", "dev", "wa", "parent", "ffee:", "protocol", "all", "prio",
                        std::to_string(index), "handle", std::to_string(index * 256) + "/0xff00", "fw",
                        "classid", "ffee:" + fmtHex(index)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static std::string fmtHex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }

  std::string out() { return agent_.Daemon().Stdout(); }

  support::TestNetns src_{"qs"};
  support::TestNetns dst_{"qd"};
  support::E2eAgent agent_{kBinary, src_};
  std::string cgroup_, mounted_;
};

TEST_F(HtbTrafficTest, SharingRulesHoldForRealTraffic) {
  double ceil = envMbit("QOS_TRAFFIC_CEIL", 100), rate = envMbit("QOS_TRAFFIC_RATE", 50),
         app = envMbit("QOS_TRAFFIC_APP", 10);
  const auto phase = std::chrono::milliseconds(4000);
  const double seconds = 4.0;

  // what this machine can push through the bare line
  Receiver probe(dst_.Path(), 5000);
  ASSERT_TRUE(probe.Ok());
  auto pushed = send(src_.Path(), {{"probe", 5000, 0, "", 0}}, std::chrono::milliseconds(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double capacity = mbit(probe.Bytes(), 2.0);
  std::printf("[traffic] bare line: sent %.1f Mbit/s, received %.1f Mbit/s\n", mbit(pushed[0], 2.0),
              capacity);
  if (capacity < 1.3 * ceil) {
    const char* scale = std::getenv("QOS_TRAFFIC_SCALE");
    if (scale == nullptr || std::string(scale) != "auto")
      GTEST_SKIP() << "this machine pushes " << capacity << " Mbit/s, less than 1.3 times the ceiling "
                   << ceil << " (QOS_TRAFFIC_SCALE=auto scales down)";
    // several senders share the machine's CPUs with the shaping: leave room
    double f = capacity / 2.5 / ceil;
    ceil *= f;
    rate *= f;
    app *= f;
  }
  // the request takes whole Mbit/s
  uint64_t c = static_cast<uint64_t>(ceil), r = static_cast<uint64_t>(rate), a = static_cast<uint64_t>(app);
  ASSERT_GE(a, 1u) << "too slow a machine for this test";
  std::printf("[traffic] line: ceil %lu Mbit/s, rate %lu Mbit/s, Low application %lu Mbit/s\n",
              static_cast<unsigned long>(c), static_cast<unsigned long>(r), static_cast<unsigned long>(a));

  // A program of the agent's table makes it add the cgroup classifier. Where
  // the program cannot run (pivot_root needs a root that is not the initial
  // ramfs, as in the test guests), the classifier is added as the agent adds it.
  support::TableProgram program;
  bool listed = program.Ready();
  ASSERT_TRUE(agent_.WriteRequest(
      support::RequestDocument({{{"1"}, c, r}}, {{"appH"}, {}, {"appL"}, {{"appL", a}}})));
  ASSERT_TRUE(agent_.Start({"-compat", "htb"}, {"QOS_TEST_TICK_MS=200"}));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("configs are same, ignore to do", 1, kSlow)) << agent_.Dump();
  if (out().find("qdisc kind:htb, classful:true") == std::string::npos)
    GTEST_SKIP() << "the kernel lacks htb, u32, fw or cgroup: the agent runs tbf";

  // the tree of the request, and the agent's cgroup classifier for its program
  std::string classes = src_.Exec({"tc", "class", "show", "dev", "wa"}).out;
  std::printf("[traffic] tree:\n%s", classes.c_str());
  for (const char* id :
       {"ffee:100", "ffee:1 ", "ffee:2 ", "ffee:3 ", "ffee:101", "ffee:102", "ffee:103", "ffee:13 "})
    EXPECT_NE(classes.find(std::string("class htb ") + id), std::string::npos) << id;
  if (!listed) {
    std::printf("[traffic] the table program cannot run here: cgroup classifier added by hand\n");
    auto r = src_.Exec({"tc", "filter", "replace", "dev", "wa", "parent", "ffee:", "protocol", "all", "prio",
                        "256", "handle", "1", "cgroup"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string filters = src_.Exec({"tc", "filter", "show", "dev", "wa"}).out;
  ASSERT_NE(filters.find("cgroup"), std::string::npos) << filters << agent_.Dump();

  std::string tasks = highGroup();
  ASSERT_FALSE(tasks.empty()) << "no net_cls";
  // the first statistics sample, then the marks' classifiers (a forced pass
  // removes fw classifiers that no container claims)
  ASSERT_TRUE(agent_.Daemon().Signal(SIGHUP));
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("stats netns:0, line:wa,", 1, kSlow)) << agent_.Dump();
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("configs are same, ignore to do",
                                            CountOf(out(), "configs are same") + 1, kSlow));
  fw(0x13);  // appL: Low, slot 1
  fw(0x03);  // Low without a rate
  fw(0x01);  // High without a rate

  Receiver rxApp(dst_.Path(), 5013), rxLow(dst_.Path(), 5003), rxHigh(dst_.Path(), 5001),
      rxCg(dst_.Path(), 5101);
  ASSERT_TRUE(rxApp.Ok() && rxLow.Ok() && rxHigh.Ok() && rxCg.Ok());
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  auto bytesOnWire = [](const Receiver& rx) { return rx.Bytes() + rx.Packets() * kWireOverhead; };

  // 1. the rate-limited application alone, flooding: held to its rate
  uint64_t before = rxApp.Bytes();
  send(src_.Path(), {{"appL", 5013, 0x1300, "", 0}}, phase);
  settle();
  double appRate = mbit(rxApp.Bytes() - before, seconds);
  std::printf("[traffic] 1. Low application alone: %.2f Mbit/s (its rate %lu)\n", appRate,
              static_cast<unsigned long>(a));
  // the class's bucket (128 KiB) may go out at once on top of its rate
  const double burst = 131072.0 * 8 / seconds / 1e6;
  EXPECT_LE(appRate, a * 1.10 + burst);
  EXPECT_GE(appRate, a * 0.80);

  // 2. High (cgrouped) paced at the line's rate while Low (marked) floods
  uint64_t h0 = rxCg.Bytes(), l0 = rxLow.Bytes();
  uint64_t w0 = bytesOnWire(rxCg) + bytesOnWire(rxLow);
  auto offered =
      send(src_.Path(), {{"high", 5101, 0, tasks, r * 1e6 / 8}, {"low", 5003, 0x0300, "", 0}}, phase);
  // what the paced sender managed to offer (an emulated guest's CPUs may not keep up)
  double highOffered = std::min(static_cast<double>(r), mbit(offered[0], seconds));
  settle();
  double high = mbit(rxCg.Bytes() - h0, seconds), low = mbit(rxLow.Bytes() - l0, seconds);
  double wire = mbit(bytesOnWire(rxCg) + bytesOnWire(rxLow) - w0, seconds);
  std::printf(
      "[traffic] 2. High at its rate %.2f Mbit/s, Low flooding %.2f Mbit/s, line %.2f Mbit/s on the wire\n",
      high, low, wire);
  EXPECT_GE(high, highOffered * 0.90) << "High lost its guaranteed rate (offered " << highOffered << ")";
  EXPECT_GE(low, (c - r) * 0.5) << "Low got nothing of what High left";
  EXPECT_LE(wire, c * 1.05) << "the line went above its ceiling";

  // 3. everything floods at once: the line stays at its ceiling, High first,
  // the application within its rate
  uint64_t wAll = bytesOnWire(rxHigh) + bytesOnWire(rxCg) + bytesOnWire(rxLow) + bytesOnWire(rxApp);
  uint64_t app0 = rxApp.Bytes(), hi0 = rxHigh.Bytes() + rxCg.Bytes(), lo0 = rxLow.Bytes();
  send(src_.Path(),
       {{"high", 5001, 0x0100, "", 0},
        {"cg", 5101, 0, tasks, 0},
        {"low", 5003, 0x0300, "", 0},
        {"appL", 5013, 0x1300, "", 0}},
       phase);
  settle();
  double all =
      mbit(bytesOnWire(rxHigh) + bytesOnWire(rxCg) + bytesOnWire(rxLow) + bytesOnWire(rxApp) - wAll, seconds);
  double highAll = mbit(rxHigh.Bytes() + rxCg.Bytes() - hi0, seconds);
  double appAll = mbit(rxApp.Bytes() - app0, seconds), lowAll = mbit(rxLow.Bytes() - lo0, seconds);
  std::printf(
      "[traffic] 3. all flooding: line %.2f Mbit/s on the wire, High %.2f, Low %.2f, Low application %.2f\n",
      all, highAll, lowAll, appAll);
  EXPECT_LE(all, c * 1.05) << "the line went above its ceiling";
  // High is served first: it gets its rate, or at least what the others get
  // where the machine cannot fill the line
  EXPECT_TRUE(highAll >= r * 0.90 || highAll >= lowAll + appAll) << highAll;
  EXPECT_LE(appAll, a * 1.10 + burst);

  // 4. the statistics line of the next sample agrees with what went through
  // the classes since the first: High (cls[0]) and Low (cls[2], with its
  // application) in megabits of 2^20 bits per second over the interval
  uint64_t highBytes = bytesOnWire(rxHigh) + bytesOnWire(rxCg);
  uint64_t lowBytes = bytesOnWire(rxLow) + bytesOnWire(rxApp);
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
  // classes' shares of the line agree with the shares received, and the
  // class counter it reads holds the bytes received
  double sHigh = std::stod(m[1]), sLow = std::stod(m[3]), sApp = std::stod(m[4]);
  std::printf(
      "[traffic] 4. statistics line: High s=%.2fm, Low s=%.2fm, application s=%.2fm; "
      "received on the wire: High %lu bytes, Low %lu bytes\n",
      sHigh, sLow, sApp, static_cast<unsigned long>(highBytes), static_cast<unsigned long>(lowBytes));
  ASSERT_GT(sHigh + sLow, 0);
  double shareStats = sHigh / (sHigh + sLow);
  double shareSent = static_cast<double>(highBytes) / static_cast<double>(highBytes + lowBytes);
  EXPECT_NEAR(shareStats, shareSent, 0.05);
  // and the class counters the line was computed from hold the bytes sent
  std::string stats = src_.Exec({"tc", "-s", "class", "show", "dev", "wa", "classid", "ffee:1"}).out;
  std::smatch sent;
  ASSERT_TRUE(std::regex_search(stats, sent, std::regex(R"(Sent (\d+) bytes)"))) << stats;
  double counted = std::stod(sent[1]);
  std::printf("[traffic] High class counter %.0f bytes, received on the wire %lu bytes\n", counted,
              static_cast<unsigned long>(highBytes));
  EXPECT_NEAR(counted / static_cast<double>(highBytes), 1.0, 0.05);
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

}  // namespace
