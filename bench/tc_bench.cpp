// Codec speed: encoding and decoding a ptb/tbf object, and, against a
// fixture namespace built here, a qdisc dump and 200 root replacements through
// Tc beside a bare libmnl program doing the same socket work.
//
// The kernel benchmarks need root; without it they are skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netlink.h>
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

#include "tc/core/core.h"
#include "tc/tc.h"

namespace {

tc::Object ptbObject() {
  tc::Object o;
  o.IfIndex = 2;
  o.Handle = tc::core::BuildHandle(0xFFEE, 0);
  o.Parent = 0xFFFFFFFF;
  o.Kind = "ptb";
  o.Ptb.emplace();
  o.Ptb->Parms.emplace();
  o.Ptb->Parms->Rate.Rate = 12500000;
  o.Ptb->Parms->Rate.Linklayer = 1;
  o.Ptb->Parms->Ceil.Rate = 25000000;
  o.Ptb->Parms->Ceil.Linklayer = 1;
  o.Ptb->Parms->Buffer = tc::core::XmitTime(12500000, 131072);
  o.Ptb->Parms->CBuffer = tc::core::XmitTime(25000000, 131072);
  for (size_t i = 0; i < 3; ++i) o.Ptb->Parms->Apps[i] = {uint64_t{125000} * (i + 1), 1000, 30000};
  o.Ptb->Burst = 131072;
  return o;
}

tc::Object tbfObject(uint32_t ifindex, uint32_t rate) {
  tc::Object o;
  o.IfIndex = ifindex;
  o.Handle = tc::core::BuildHandle(0xFFEE, 0);
  o.Parent = 0xFFFFFFFF;
  o.Kind = "tbf";
  o.Tbf.emplace();
  o.Tbf->Parms.emplace();
  o.Tbf->Parms->Rate.Rate = rate;
  o.Tbf->Parms->Limit = 30000;
  o.Tbf->Parms->Buffer = tc::core::XmitTime(rate, 15000);
  return o;
}

void BM_EncodePtbObject(benchmark::State& state) {
  tc::Object o = ptbObject();
  for (auto _ : state) {
    auto opts = tc::validateQdiscObject(tc::RTM_NEWQDISC, &o);
    auto block = tc::marshalAttributes(*opts);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePtbObject);

void BM_EncodeTbfObject(benchmark::State& state) {
  tc::Object o = tbfObject(2, 125000);
  for (auto _ : state) {
    auto opts = tc::validateQdiscObject(tc::RTM_NEWQDISC, &o);
    auto block = tc::marshalAttributes(*opts);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeTbfObject);

// A ptb reply as the kernel module sends it: kind, options without tables,
// basic and generic statistics, extended statistics.
tc::Bytes ptbReply() {
  tc::Object o = ptbObject();
  tc::Bytes parms = tc::writeRecord(*o.Ptb->Parms);
  auto options = tc::marshalAttributes(
      {tc::tcOption::ByteSeq(1, parms), tc::tcOption::Uint32(6, 131072), tc::tcOption::Uint32(7, 1600)});
  auto stats2 = tc::marshalAttributes({tc::tcOption::ByteSeq(1, tc::writeRecord(tc::GenBasic{123456, 789})),
                                       tc::tcOption::ByteSeq(3, tc::writeRecord(tc::GenQueue{}))});
  auto block = tc::marshalAttributes(
      {tc::tcOption::String(tc::TCA_KIND, "ptb"), tc::tcOption::ByteSeq(tc::TCA_OPTIONS, *options),
       tc::tcOption::ByteSeq(tc::TCA_STATS2, *stats2),
       tc::tcOption::ByteSeq(tc::TCA_STATS, tc::writeRecord(tc::Stats{})),
       tc::tcOption::ByteSeq(tc::TCA_XSTATS, tc::writeRecord(tc::PtbXStats{}))});
  tc::Bytes out = tc::writeRecord(static_cast<const tc::Msg&>(o));
  out.insert(out.end(), block->begin(), block->end());
  return out;
}

void BM_DecodePtbReply(benchmark::State& state) {
  tc::Bytes reply = ptbReply();
  for (auto _ : state) {
    tc::Object obj;
    (void)tc::unmarshalStruct(reply, static_cast<tc::Msg&>(obj));
    errors::Error err = tc::extractTcmsgAttributes(tc::RTM_GETQDISC,
                                                   tc::ByteView(reply).subspan(tc::wireSize<tc::Msg>()), obj);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(obj);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodePtbReply);

// ---- the kernel fixture: 1,001 interfaces, 500 of them with a tbf root ----

constexpr int kPairs = 500;
constexpr int kRoots = 500;
constexpr int kReplaces = 200;

struct Fixture {
  std::string name;
  int fd = -1;
  std::vector<uint32_t> rooted;  // interface indexes carrying a root
  bool ok = false;

  Fixture() {
    if (geteuid() != 0) return;
    name = "qbench" + std::to_string(getpid());
    if (std::system(("ip netns add " + name).c_str()) != 0) return;
    std::string batch = "/tmp/" + name + ".ip";
    {
      std::ofstream f(batch);
      for (int i = 0; i < kPairs; ++i) f << "link add b" << i << "a type veth peer name b" << i << "b\n";
    }
    std::string tcbatch = "/tmp/" + name + ".tc";
    {
      std::ofstream f(tcbatch);
      for (int i = 0; i < kRoots; ++i) {
        f << "qdisc add dev b" << i << (i % 2 ? "a" : "b") << " root handle ffee: tbf rate " << (i + 1)
          << "mbit burst 15k limit 30k\n";
      }
    }
    bool built = std::system(("ip -n " + name + " -batch " + batch).c_str()) == 0 &&
                 std::system(("ip netns exec " + name + " tc -batch " + tcbatch).c_str()) == 0;
    std::remove(batch.c_str());
    std::remove(tcbatch.c_str());
    if (!built) return;
    fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    tc::Config cfg{fd};
    auto t = tc::Open(&cfg);
    if (!t) return;
    std::vector<tc::Object> all;
    if (t->Qdisc().Get(all)) return;
    (void)t->Close();
    for (const auto& o : all) {
      if (o.Kind == "tbf") rooted.push_back(o.IfIndex);
    }
    ok = rooted.size() == kRoots;
  }
  ~Fixture() {
    if (fd >= 0) close(fd);
    if (!name.empty()) (void)std::system(("ip netns del " + name).c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A bare libmnl socket dialled inside the fixture namespace.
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

int countAttr(const nlattr*, void* data) {
  ++*static_cast<size_t*>(data);
  return MNL_CB_OK;
}

// Dump every qdisc and walk every top-level attribute of every message.
size_t bareDump(mnl_socket* s, std::vector<char>& buf, uint32_t seq) {
  char req[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* nlh = mnl_nlmsg_put_header(req);
  nlh->nlmsg_type = RTM_GETQDISC;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  nlh->nlmsg_seq = seq;
  auto* t = static_cast<tcmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(tcmsg)));
  std::memset(t, 0, sizeof *t);
  mnl_socket_sendto(s, nlh, nlh->nlmsg_len);
  size_t attrs = 0;
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(s, buf.data(), buf.size());
    if (n <= 0) return attrs;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); mnl_nlmsg_ok(h, left);
         h = mnl_nlmsg_next(h, &left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return attrs;
      mnl_attr_parse(h, sizeof(tcmsg), countAttr, &attrs);
    }
  }
}

void BM_BareMnlQdiscDumpWalk(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no kernel fixture (needs root)");
  mnl_socket* s = bareSocket(f.fd);
  std::vector<char> buf(64 * 1024);
  uint32_t seq = 1;
  for (auto _ : state) benchmark::DoNotOptimize(bareDump(s, buf, seq++));
  mnl_socket_close(s);
}
BENCHMARK(BM_BareMnlQdiscDumpWalk)->Unit(benchmark::kMillisecond);

void BM_TcQdiscGet(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no kernel fixture (needs root)");
  tc::Config cfg{f.fd};
  auto t = tc::Open(&cfg);
  std::vector<tc::Object> all;
  for (auto _ : state) {
    errors::Error err = t->Qdisc().Get(all);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(all);
  }
  state.counters["objects"] = static_cast<double>(all.size());
  (void)t->Close();
}
BENCHMARK(BM_TcQdiscGet)->Unit(benchmark::kMillisecond);

// Sends one encoded replace over a bare socket and reads its acknowledgement.
void bareReplace(mnl_socket* s, const tc::Bytes& p, std::vector<char>& req, std::vector<char>& buf,
                 uint32_t& seq) {
  nlmsghdr* nlh = mnl_nlmsg_put_header(req.data());
  nlh->nlmsg_type = RTM_NEWQDISC;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_REPLACE | NLM_F_CREATE;
  nlh->nlmsg_seq = seq++;
  std::memcpy(mnl_nlmsg_put_extra_header(nlh, p.size()), p.data(), p.size());
  mnl_socket_sendto(s, nlh, nlh->nlmsg_len);
  mnl_socket_recvfrom(s, buf.data(), buf.size());
}

// Every replace over one socket: the reference for the agent's replaces.
void bareReplaces(mnl_socket* s, const std::vector<tc::Bytes>& payloads, std::vector<char>& req,
                  std::vector<char>& buf, uint32_t& seq) {
  for (const auto& p : payloads) bareReplace(s, p, req, buf, seq);
}

// The same, with a socket opened, asked for extended acknowledgements and
// closed for every message: what one connection per operation would cost
// if every connection dialled a socket of its own. Tc keeps a thread's last
// socket for the next connection in the same namespace instead.
void bareReplacesSocketEach(const std::vector<tc::Bytes>& payloads, std::vector<char>& req,
                            std::vector<char>& buf, uint32_t& seq) {
  for (const auto& p : payloads) {
    mnl_socket* s = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    int one = 1;
    mnl_socket_setsockopt(s, NETLINK_EXT_ACK, &one, sizeof one);
    bareReplace(s, p, req, buf, seq);
    mnl_socket_close(s);
  }
}

// 200 replace messages, one acknowledgement each, over one bare socket.
void BM_BareMnlReplace200(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no kernel fixture (needs root)");
  std::vector<tc::Bytes> payloads;
  for (int i = 0; i < kReplaces; ++i) {
    tc::Object o = tbfObject(f.rooted[i], 125000 * (i + 1));
    auto opts = tc::validateQdiscObject(tc::RTM_NEWQDISC, &o);
    tc::Bytes p = tc::writeRecord(static_cast<const tc::Msg&>(o));
    auto block = tc::marshalAttributes(*opts);
    p.insert(p.end(), block->begin(), block->end());
    payloads.push_back(std::move(p));
  }
  mnl_socket* s = bareSocket(f.fd);
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  std::vector<char> req(8192);
  uint32_t seq = 1;
  for (auto _ : state) {
    bareReplaces(s, payloads, req, buf, seq);
  }
  mnl_socket_close(s);
  state.SetItemsProcessed(state.iterations() * kReplaces);
}
BENCHMARK(BM_BareMnlReplace200)->Unit(benchmark::kMillisecond);

// The agent's way: one connection per operation, the object encoded afresh.
void BM_TcReplace200(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no kernel fixture (needs root)");
  tc::Config cfg{f.fd};
  for (auto _ : state) {
    for (int i = 0; i < kReplaces; ++i) {
      tc::Object o = tbfObject(f.rooted[i], 125000 * (i + 1));
      auto t = tc::Open(&cfg);
      errors::Error err = t->Qdisc().Replace(&o);
      (void)t->Close();
      if (err) state.SkipWithError(err.Message().c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * kReplaces);
}
BENCHMARK(BM_TcReplace200)->Unit(benchmark::kMillisecond);

// Side by side in one run, the way the agent works: its thread is already in
// the line's namespace and every operation opens its own connection there.
// The bare program sends the same 200 encoded messages over one socket, and
// then once more with a socket of its own for each (socket_each).
void BM_Replace200VsBare(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no kernel fixture (needs root)");
  std::vector<tc::Object> objects;
  std::vector<tc::Bytes> payloads;
  for (int i = 0; i < kReplaces; ++i) {
    objects.push_back(tbfObject(f.rooted[i], 125000 * (i + 1)));
    auto opts = tc::validateQdiscObject(tc::RTM_NEWQDISC, &objects.back());
    tc::Bytes p = tc::writeRecord(static_cast<const tc::Msg&>(objects.back()));
    auto block = tc::marshalAttributes(*opts);
    p.insert(p.end(), block->begin(), block->end());
    payloads.push_back(std::move(p));
  }
  double bareMs = 0;
  double tcMs = 0;
  double floorMs = 0;
  std::string failure;
  // The timed loop runs on a thread of its own inside the namespace.
  std::thread([&] {
    if (setns(f.fd, CLONE_NEWNET) != 0) {
      failure = "setns failed";
      return;
    }
    mnl_socket* s = mnl_socket_open(NETLINK_ROUTE);
    if (s == nullptr || mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) {
      failure = "bare socket failed";
      return;
    }
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    std::vector<char> req(8192);
    uint32_t seq = 1;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      bareReplaces(s, payloads, req, buf, seq);
      auto t1 = std::chrono::steady_clock::now();
      for (const auto& o : objects) {
        auto t = tc::Open();
        if (!t) {
          failure = t.error().Message();
          break;
        }
        errors::Error err = t->Qdisc().Replace(&o);
        (void)t->Close();
        if (err) failure = err.Message();
      }
      auto t2 = std::chrono::steady_clock::now();
      bareReplacesSocketEach(payloads, req, buf, seq);
      auto t3 = std::chrono::steady_clock::now();
      bareMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
      tcMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
      floorMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    mnl_socket_close(s);
  }).join();
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bareMs / n;
  state.counters["tc_ms"] = tcMs / n;
  state.counters["ratio"] = tcMs / bareMs;
  // the bare messages, one socket each
  state.counters["socket_each_ms"] = floorMs / n;
  state.counters["socket_each_ratio"] = floorMs / bareMs;
}
BENCHMARK(BM_Replace200VsBare)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
