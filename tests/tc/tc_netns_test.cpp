#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/netlink.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <map>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/support.h"
#include "tc/core/core.h"
#include "print.h"
#include "ptb_root.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {
namespace {

// A throwaway namespace with a veth line, and a Tc dialled inside it.
class TcNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.AddVeth("qv0", "qv1"));
    ifindex_ = static_cast<uint32_t>(ns_.IfIndex("qv0"));
    ASSERT_GT(ifindex_, 0u);
    fd_ = open(ns_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    Config cfg{fd_};
    auto t = Open(&cfg);
    ASSERT_TRUE(t) << t.error().Message();
    tc_.emplace(*t);
  }
  void TearDown() override {
    if (tc_) {
      EXPECT_FALSE(tc_->Close());
    }
    if (fd_ >= 0) close(fd_);
  }

  std::vector<Object> qdiscsOn(uint32_t ifindex) {
    std::vector<Object> all, out;
    errors::Error err = tc_->Qdisc().Get(all);
    EXPECT_FALSE(err) << err.Message();
    for (auto& o : all) {
      if (o.IfIndex == ifindex) out.push_back(o);
    }
    return out;
  }

  Object tbfRoot(uint32_t rate, uint32_t limit, uint32_t burstBytes) {
    Object o;
    o.IfIndex = ifindex_;
    o.Handle = core::BuildHandle(0xFFEE, 0);
    o.Parent = 0xFFFFFFFF;
    o.Kind = "tbf";
    o.Tbf.emplace();
    o.Tbf->Parms.emplace();
    o.Tbf->Parms->Rate.Rate = rate;
    o.Tbf->Parms->Rate.Linklayer = 1;
    o.Tbf->Parms->Limit = limit;
    o.Tbf->Parms->Buffer = core::XmitTime(rate, burstBytes);
    return o;
  }

  support::TestNetns ns_;
  uint32_t ifindex_ = 0;
  int fd_ = -1;
  std::optional<Tc> tc_;
};

// The first number after "key": in tc's JSON output.
long long jsonNumber(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

TEST_F(TcNetns, TbfRootReplaceGetDelete) {
  Object o = tbfRoot(125000, 30000, 15000);
  ASSERT_FALSE(tc_->Qdisc().Replace(&o));

  auto got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  const Object& q = got[0];
  EXPECT_EQ(q.Kind, "tbf");
  EXPECT_EQ(q.Handle, 0xFFEE0000u);
  EXPECT_EQ(q.Parent, 0xFFFFFFFFu);
  ASSERT_TRUE(q.Tbf && q.Tbf->Parms);
  EXPECT_EQ(q.Tbf->Parms->Rate.Rate, 125000u);
  EXPECT_EQ(q.Tbf->Parms->Limit, 30000u);
  EXPECT_EQ(q.Tbf->Parms->Buffer, o.Tbf->Parms->Buffer);
  EXPECT_TRUE(q.Stats.has_value());
  EXPECT_TRUE(q.Stats2.has_value());

  auto shown = ns_.Exec({"tc", "-j", "qdisc", "show", "dev", "qv0"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(jsonNumber(shown.out, "rate"), 125000) << shown.out;
  EXPECT_EQ(jsonNumber(shown.out, "burst"), 15000) << shown.out;

  // a second replace with another rate changes the root in place
  Object faster = tbfRoot(250000, 30000, 15000);
  ASSERT_FALSE(tc_->Qdisc().Replace(&faster));
  got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Tbf->Parms->Rate.Rate, 250000u);

  // the object as read back, statistics and all, can be deleted but not re-sent
  EXPECT_TRUE(errors::Is(tc_->Qdisc().Replace(&got[0]), errors::ErrNotImplemented));
  ASSERT_FALSE(tc_->Qdisc().Delete(&got[0]));
  got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, "noqueue");
}

TEST_F(TcNetns, AddOfAnExistingRootIsRefused) {
  Object o = tbfRoot(125000, 30000, 15000);
  ASSERT_FALSE(tc_->Qdisc().Add(&o));
  errors::Error err = tc_->Qdisc().Add(&o);
  ASSERT_TRUE(err);
  EXPECT_EQ(errors::ErrnoOf(err), EEXIST) << err.Message();
}

TEST_F(TcNetns, KernelRefusalCarriesErrnoAndExtendedAck) {
  Object o = ptbRoot();
  o.IfIndex = ifindex_;
  errors::Error err = tc_->Qdisc().Add(&o);
  ASSERT_TRUE(err);
  EXPECT_EQ(errors::ErrnoOf(err), ENOENT);
  EXPECT_NE(err.Message().find("Specified qdisc kind is unknown"), std::string::npos) << err.Message();

  Object gone = tbfRoot(125000, 30000, 15000);
  gone.IfIndex = 999999;
  err = tc_->Qdisc().Replace(&gone);
  EXPECT_EQ(errors::ErrnoOf(err), ENODEV) << err.Message();
}

TEST_F(TcNetns, DumpOfCommonKindsDecodes) {
  ASSERT_TRUE(ns_.AddVeth("qv2", "qv3"));
  ASSERT_TRUE(ns_.AddVeth("qv4", "qv5"));
  struct Step {
    std::vector<std::string> argv;
  } steps[] = {
      {{"tc", "qdisc", "add", "dev", "qv1", "root", "handle", "1:", "pfifo", "limit", "100"}},
      {{"tc", "qdisc", "add", "dev", "qv2", "root", "handle", "2:", "bfifo", "limit", "30000"}},
      {{"tc", "qdisc", "add", "dev", "qv3", "root", "handle", "3:", "tbf", "rate", "1mbit", "burst", "15k",
        "limit", "30k"}},
      {{"tc", "qdisc", "add", "dev", "qv0", "ingress"}},
      {{"tc", "qdisc", "add", "dev", "qv4", "clsact"}},
  };
  for (const auto& s : steps) {
    auto r = ns_.Exec(s.argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::vector<Object> all;
  errors::Error err = tc_->Qdisc().Get(all);
  ASSERT_FALSE(err) << err.Message();
  std::map<std::string, int> kinds;
  for (const auto& o : all) {
    kinds[o.Kind]++;
    if (o.Kind == "pfifo") {
      ASSERT_TRUE(o.Pfifo);
      EXPECT_EQ(o.Pfifo->Limit, 100u);
    }
    if (o.Kind == "bfifo") {
      ASSERT_TRUE(o.Bfifo);
      EXPECT_EQ(o.Bfifo->Limit, 30000u);
    }
    if (o.Kind == "tbf") {
      ASSERT_TRUE(o.Tbf && o.Tbf->Parms);
      EXPECT_EQ(o.Tbf->Parms->Rate.Rate, 125000u);
    }
  }
  for (const char* k : {"pfifo", "bfifo", "tbf", "ingress", "clsact", "noqueue"}) EXPECT_GE(kinds[k], 1) << k;

  // The streaming dump hands over the same objects in the same order. Their
  // counters are left out: the kernel may send a packet (IPv6 neighbour
  // discovery on a line that just came up) between the two dumps.
  auto withoutCounters = [](Object o) {
    o.Stats.reset();
    o.Stats2.reset();
    o.XStats = std::nullopt;
    return DumpJSON(o);
  };
  std::vector<std::string> streamed;
  err = getEach(*tc_, RTM_GETQDISC, Msg{}, [&](Object& o) -> errors::Error {
    streamed.push_back(withoutCounters(o));
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> held;
  for (const auto& o : all) held.push_back(withoutCounters(o));
  EXPECT_EQ(streamed, held);

  // An error of the callback ends the decoding and is returned; the rest of
  // the reply is still read, so the connection serves the next request.
  int seen = 0;
  const errors::Error stop = errors::Sentinel("stop here");
  err = getEach(*tc_, RTM_GETQDISC, Msg{}, [&](Object&) -> errors::Error {
    ++seen;
    return stop;
  });
  EXPECT_TRUE(errors::Is(err, stop)) << err.Message();
  EXPECT_EQ(seen, 1);
  std::vector<Object> again;
  ASSERT_FALSE(tc_->Qdisc().Get(again));
  EXPECT_EQ(again.size(), all.size());
}

// The class counters of an htb tree with traffic through it equal tc's.
TEST_F(TcNetns, HtbClassDumpWithTraffic) {
  // a fixed neighbour lets datagrams leave qv0 without address resolution
  ns_.Exec({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
  ASSERT_EQ(ns_.Exec({"ip", "addr", "add", "10.9.0.1/24", "dev", "qv0"}).status, 0);
  ASSERT_EQ(ns_.Exec({"ip", "neigh", "add", "10.9.0.2", "lladdr", "02:00:00:00:00:02", "dev", "qv0"}).status,
            0);
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"tc", "qdisc", "add", "dev", "qv0", "root", "handle", "1:", "htb", "default", "10"},
           {"tc", "class", "add", "dev", "qv0", "parent", "1:", "classid", "1:1", "htb", "rate", "10mbit"},
           {"tc", "class", "add", "dev", "qv0", "parent", "1:1", "classid", "1:10", "htb", "rate", "5mbit",
            "ceil", "10mbit"}}) {
    auto r = ns_.Exec(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  auto send = ns_.Exec({"bash", "-c", "for i in 1 2 3 4 5; do echo hello > /dev/udp/10.9.0.2/9; done"});
  ASSERT_EQ(send.status, 0) << send.err;

  Msg header;
  header.IfIndex = ifindex_;
  std::vector<Object> classes;
  errors::Error err = tc_->Class().Get(&header, classes);
  if (errors::Is(err, errors::ErrNotImplemented))
    GTEST_SKIP() << "htb options cannot be decoded in this build";
  ASSERT_FALSE(err) << err.Message();
  // iproute2 prints classes as text only, even with -j
  auto shown = ns_.Exec({"tc", "-s", "class", "show", "dev", "qv0"});
  ASSERT_EQ(shown.status, 0);
  bool leafSeen = false;
  for (const auto& c : classes) {
    EXPECT_EQ(c.Kind, "htb");
    ASSERT_TRUE(c.Stats2.has_value());
    ASSERT_TRUE(c.XStats && c.XStats->Htb);
    if (c.Handle == core::BuildHandle(1, 0x10)) {
      leafSeen = true;
      EXPECT_GE(c.Stats2->Packets, 5u);
      EXPECT_NE(shown.out.find(fmt::format("class htb 1:10 parent 1:1"), 0), std::string::npos) << shown.out;
      EXPECT_NE(shown.out.find(fmt::format("Sent {} bytes {} pkt", c.Stats2->Bytes, c.Stats2->Packets)),
                std::string::npos)
          << shown.out;
      EXPECT_NE(shown.out.find(fmt::format("lended: {} ", c.XStats->Htb->Lends)), std::string::npos)
          << shown.out;
    }
  }
  EXPECT_TRUE(leafSeen);
  EXPECT_EQ(classes.size(), 2u);
}

// A dump far longer than one read (thousands of classifiers, some sixty
// parts): every object arrives, in the kernel's order, and a caller that
// stops early still leaves nothing of the reply on the socket.
TEST_F(TcNetns, LongDumpArrivesWholeInOrder) {
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "add", "dev", "qv0", "root", "handle", "1:", "htb"}).status, 0);
  constexpr int kFilters = 3000;
  std::string batch;
  for (int i = 0; i < kFilters; ++i) {
    batch += fmt::format(
        "filter add dev qv0 parent 1: prio {} protocol ip u32 match ip dst 10.{}.{}.0/24 match ip dport {} "
        "0xffff classid 1:1\n",
        1 + i / 1000, i / 250, i % 250, 1 + i);
  }
  support::CommandResult r = support::Run({"ip", "netns", "exec", ns_.Name(), "tc", "-batch", "-"}, batch);
  ASSERT_EQ(r.status, 0) << r.err;

  // tc's own view: the handle of every classifier, in dump order
  std::string json = ns_.Exec({"tc", "-j", "filter", "show", "dev", "qv0"}).out;
  auto shown = nlohmann::json::parse(json, nullptr, false);
  ASSERT_TRUE(shown.is_array()) << json.substr(0, 200);
  std::vector<std::string> want;
  for (const auto& f : shown) {
    if (f.contains("options") && f["options"].contains("fh")) want.push_back(f["options"]["fh"]);
  }

  Msg h;
  h.IfIndex = ifindex_;
  std::vector<Object> objs;
  errors::Error err = tc_->Filter().Get(&h, objs);
  ASSERT_FALSE(err) << err.Message();
  // handles written the way tc writes them: "800:" for 800:0:0, "800::801"
  auto u32Handle = [](uint32_t handle) {
    std::string out;
    if (uint32_t htid = handle >> 20) out += fmt::format("{:x}:", htid);
    if (uint32_t hash = (handle >> 12) & 0xff) out += fmt::format("{:x}", hash);
    if (uint32_t node = handle & 0xfff) out += fmt::format(":{:x}", node);
    return out;
  };
  std::vector<std::string> got;
  int withKeys = 0;
  for (const Object& o : objs) {
    if (!o.U32) continue;
    got.push_back(u32Handle(o.Handle));
    if (o.U32->Sel && o.U32->Sel->Keys.size() == 2) ++withKeys;
  }
  EXPECT_EQ(withKeys, kFilters);
  ASSERT_EQ(got.size(), want.size());
  auto differ = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(differ.first == got.end()) << "object " << (differ.first - got.begin()) << ": " << *differ.first
                                         << " where tc shows " << *differ.second;

  // stop at the first object: the error comes back once the whole reply is read
  int seen = 0;
  err = getEach(*tc_, RTM_GETTFILTER, h, [&](Object&) -> errors::Error {
    ++seen;
    return errors::New("enough");
  });
  EXPECT_EQ(err.Message(), "enough");
  EXPECT_EQ(seen, 1);
  std::vector<Object> again;
  err = tc_->Filter().Get(&h, again);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(again.size(), objs.size());
}

// Every Open talks to the namespace it was asked for, and Open without
// one to the calling thread's namespace as it is now.
class TcOpenIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.AddVeth("qa0", "qa1"));
    ASSERT_TRUE(b_.AddVeth("qb0", "qb1"));
    // only namespace a holds a tbf root
    ASSERT_EQ(a_.Exec({"tc", "qdisc", "add", "dev", "qa0", "root", "handle", "ffee:", "tbf", "rate", "1mbit",
                       "burst", "15k", "limit", "30k"})
                  .status,
              0);
    fdA_ = open(a_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    fdB_ = open(b_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fdA_, 0);
    ASSERT_GE(fdB_, 0);
  }
  void TearDown() override {
    if (fdA_ >= 0) close(fdA_);
    if (fdB_ >= 0) close(fdB_);
  }
  static void onThread(const std::function<void()>& body) { std::thread(body).join(); }
  // How many tbf roots the connection sees.
  static int tbfRoots(Tc& t) {
    std::vector<Object> all;
    errors::Error err = t.Qdisc().Get(all);
    EXPECT_FALSE(err) << err.Message();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [](const Object& o) { return o.Kind == "tbf"; }));
  }

  support::TestNetns a_{"qsa"};
  support::TestNetns b_{"qsb"};
  int fdA_ = -1;
  int fdB_ = -1;
};

TEST_F(TcOpenIn, EachConnectionTalksToItsNamespace) {
  onThread([&] {
    Config inA{fdA_};
    Config inB{fdB_};
    for (int round = 0; round < 2; ++round) {
      auto t = Open(&inA);
      ASSERT_TRUE(t) << t.error().Message();
      EXPECT_EQ(tbfRoots(*t), 1);
      EXPECT_FALSE(t->Close());
    }
    auto t = Open(&inB);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(tbfRoots(*t), 0);
    EXPECT_FALSE(t->Close());

    // the thread's own namespace is neither a nor b
    t = Open();
    ASSERT_TRUE(t) << t.error().Message();
    std::vector<Object> own;
    EXPECT_FALSE(t->Qdisc().Get(own));
    EXPECT_EQ(std::count_if(own.begin(), own.end(), [](const Object& o) { return o.Handle == 0xFFEE0000; }),
              0);
    EXPECT_FALSE(t->Close());
  });
}

// A thread that moves to another namespace gets that namespace.
TEST_F(TcOpenIn, ThreadThatMovesGetsItsNewNamespace) {
  onThread([&] {
    auto t = Open();
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_FALSE(t->Close());
    ASSERT_EQ(setns(fdA_, CLONE_NEWNET), 0);
    t = Open();
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(tbfRoots(*t), 1);
    EXPECT_FALSE(t->Close());
    ASSERT_EQ(setns(fdB_, CLONE_NEWNET), 0);
    t = Open();
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(tbfRoots(*t), 0);
    EXPECT_FALSE(t->Close());
  });
}

// A caller that stops a dump early still has the whole reply read, and the
// next connection gets a full answer of its own.
TEST_F(TcOpenIn, DumpStoppedEarlyLeavesNothingBehind) {
  onThread([&] {
    Config inA{fdA_};
    auto t = Open(&inA);
    ASSERT_TRUE(t) << t.error().Message();
    Msg h;
    errors::Error err = getEach(*t, RTM_GETQDISC, h, [](Object&) { return errors::New("enough"); });
    EXPECT_EQ(err.Message(), "enough");
    EXPECT_EQ(tbfRoots(*t), 1);
    EXPECT_FALSE(t->Close());
  });
}

}  // namespace
}  // namespace tc

namespace tc {
namespace {

TEST(TcOpen, BadNamespaceDescriptorIsADialError) {
  Config cfg{-5};
  auto t = Open(&cfg);
  ASSERT_FALSE(t);
  EXPECT_EQ(errors::ErrnoOf(t.error()), EBADF) << t.error().Message();
}

TEST(TcOpen, OwnNamespaceAndSocketOptions) {
  auto t = Open();
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_FALSE(t->SetOption(NETLINK_EXT_ACK, true));
  EXPECT_FALSE(t->Close());
  EXPECT_FALSE(t->Close());  // closing twice is harmless
  std::vector<Object> objs;
  EXPECT_TRUE(t->Qdisc().Get(objs));  // a closed socket sends nothing
}

}  // namespace
}  // namespace tc
