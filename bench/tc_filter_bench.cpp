// Filter dump speed: 10,000 u32 filters on one interface, read through
// Filter().Get in a warm process beside a bare libmnl program that receives
// the same dump and walks every attribute, options included. The counter
// "ratio" is codec time over bare time (target: at most 2.5).
//
// Needs root; without it the benchmark is skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tc/tc.h"

namespace {

// With 1,000 filters per priority this fills priorities 1 to 10.
constexpr int kFilters = 10000;
constexpr int kPerPrio = 1000;  // a u32 hash bucket holds at most 4,095 nodes

// Owns a throwaway network namespace holding the filters. Setup stops at the first step that
// fails, and ok turns true only after the last one, so a user must test ok before using fd or
// ifindex.
struct Fixture {
  std::string name;
  int fd = -1;
  uint32_t ifindex = 0;
  bool ok = false;

  Fixture() {
    if (geteuid() != 0) return;
    name = "qfbench" + std::to_string(getpid());
    if (std::system(("ip netns add " + name).c_str()) != 0) return;
    std::string batch = "/tmp/" + name + ".tc";
    {
      // The enclosing block closes the stream, which flushes the batch to disk before tc reads it.
      std::ofstream f(batch);
      f << "qdisc add dev fa root handle ffee: htb\n";
      for (int i = 0; i < kFilters; ++i) {
        f << "filter add dev fa parent ffee: prio " << 1 + i / kPerPrio << " protocol ip u32 match ip dst 10."
          << (i >> 16) << '.' << ((i >> 8) & 0xFF) << '.' << (i & 0xFF) << "/32 match ip dport "
          << 1000 + i % 5000 << " 0xffff classid ffee:" << std::hex << 1 + i % 16 << std::dec << '\n';
      }
    }
    // Order matters: the veth pair must exist before fa can be brought up and before tc can attach
    // to it.
    bool built = std::system(("ip -n " + name + " link add fa type veth peer name fb").c_str()) == 0 &&
                 std::system(("ip -n " + name + " link set fa up").c_str()) == 0 &&
                 std::system(("ip netns exec " + name + " tc -batch " + batch).c_str()) == 0;
    std::remove(batch.c_str());
    if (!built) return;
    // Stays open for the fixture's lifetime, because the bare socket and the codec both reach the
    // namespace through it.
    fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // setns moves only the calling thread, so a short-lived thread enters the namespace and the
    // benchmark's own thread stays where it was. The join makes ifindex ready to read.
    std::thread([&] {
      // sysfs still shows the host's interfaces; the ioctl asks the namespace
      if (setns(fd, CLONE_NEWNET) == 0) ifindex = if_nametoindex("fa");
    }).join();
    ok = ifindex != 0;
  }
  ~Fixture() {
    if (fd >= 0) close(fd);
    if (!name.empty()) (void)std::system(("ip netns del " + name).c_str());
  }
};

// Built on the first call and destroyed at program exit, which removes the namespace.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// A socket keeps the namespace it was created in, so it remains usable after the thread that
// opened it ends. Returns null on failure; otherwise the caller closes it.
mnl_socket* bareSocket(int netns) {
  mnl_socket* s = nullptr;
  std::thread([&] {
    if (setns(netns, CLONE_NEWNET) != 0) return;
    s = mnl_socket_open(NETLINK_ROUTE);
    if (s != nullptr && mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) {
      mnl_socket_close(s);
      s = nullptr;
    }
  }).join();
  return s;
}

int countNested(const nlattr*, void* data) {
  ++*static_cast<size_t*>(data);
  return MNL_CB_OK;
}

// data points to the running total, which countNested shares. The options attribute counts once
// itself, then once more for each attribute directly inside it.
int countAttr(const nlattr* a, void* data) {
  ++*static_cast<size_t*>(data);
  if (mnl_attr_get_type(a) == TCA_OPTIONS) mnl_attr_parse_nested(a, countNested, data);
  return MNL_CB_OK;
}

// One filter dump with a walk over every attribute and option attribute.
size_t bareDump(mnl_socket* s, uint32_t ifindex, std::vector<char>& buf, uint32_t seq) {
  char req[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* nlh = mnl_nlmsg_put_header(req);
  nlh->nlmsg_type = RTM_GETTFILTER;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  nlh->nlmsg_seq = seq;
  auto* t = static_cast<tcmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(tcmsg)));
  std::memset(t, 0, sizeof *t);
  t->tcm_ifindex = static_cast<int>(ifindex);
  mnl_socket_sendto(s, nlh, nlh->nlmsg_len);
  size_t attrs = 0;
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(s, buf.data(), buf.size());
    if (n <= 0) return attrs;
    int left = static_cast<int>(n);
    // A dump arrives as several datagrams, each of which may hold several messages; left shrinks
    // as the walk advances.
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); mnl_nlmsg_ok(h, left);
         h = mnl_nlmsg_next(h, &left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return attrs;
      // The offset skips the fixed tcmsg header that precedes the attributes.
      mnl_attr_parse(h, sizeof(tcmsg), countAttr, &attrs);
    }
  }
}

using Clock = std::chrono::steady_clock;

// Each iteration runs one bare dump and one codec dump, timed apart.
void BM_FilterGet10kVsBareWalk(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no kernel fixture (needs root)");
  mnl_socket* s = bareSocket(f.fd);
  std::vector<char> buf(64 * 1024);
  tc::Config cfg{f.fd};
  auto t = tc::Open(&cfg);
  if (!t || s == nullptr) return state.SkipWithError("cannot open sockets");
  tc::Msg header;
  header.IfIndex = f.ifindex;
  std::vector<tc::Object> objs;
  uint32_t seq = 1;
  double bare = 0, codec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(bareDump(s, f.ifindex, buf, seq++));
    auto t1 = Clock::now();
    // Clearing keeps the vector's capacity, so later rounds reuse its storage. It falls inside the
    // codec's timed span.
    objs.clear();
    errors::Error err = t->Filter().Get(&header, objs);
    auto t2 = Clock::now();
    if (err) return state.SkipWithError(err.Message().c_str());
    bare += std::chrono::duration<double, std::milli>(t1 - t0).count();
    codec += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare / n;
  state.counters["get_ms"] = codec / n;
  state.counters["ratio"] = codec / bare;
  state.counters["objects"] = static_cast<double>(objs.size());
  mnl_socket_close(s);
  (void)t->Close();
}
BENCHMARK(BM_FilterGet10kVsBareWalk)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
