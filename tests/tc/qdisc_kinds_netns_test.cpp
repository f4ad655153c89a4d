// The queueing discipline kinds this kernel holds, through the codec and
// against what tc reports for the same objects.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/support.h"
#include "tc/core/core.h"
#include "print.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {
namespace {

using nlohmann::json;

// Gives each test its own network namespace with a veth pair and a codec connection opened inside
// it. Tests change the qk0 side through tc_ or through the tc command, then compare what qdiscsOn
// reads with what shown reports. A fatal failure in SetUp skips the test body but still runs
// TearDown, which is why TearDown checks both tc_ and fd_ before it closes them.
class QdiscKindsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.AddVeth("qk0", "qk1"));
    ifindex_ = static_cast<uint32_t>(ns_.IfIndex("qk0"));
    ASSERT_GT(ifindex_, 0u);
    // The connection is opened in the namespace this descriptor refers to. TearDown closes the
    // descriptor after the connection.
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

  // The assertion leaves only this helper, not the calling test. A failed command is recorded as a
  // failure, and the test then runs on into its later checks.
  void sh(const std::vector<std::string>& argv) {
    auto r = ns_.Exec(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The queueing disciplines of one interface, as the codec reads them.
  std::vector<Object> qdiscsOn(uint32_t ifindex) {
    // The dump covers all interfaces of the namespace, so the filter below is what narrows it to
    // one.
    std::vector<Object> all, out;
    errors::Error err = tc_->Qdisc().Get(all);
    EXPECT_FALSE(err) << err.Message();
    for (auto& o : all) {
      if (o.IfIndex == ifindex) out.push_back(o);
    }
    return out;
  }

  // tc's JSON view of the queueing disciplines of dev.
  json shown(const std::string& dev) {
    auto r = ns_.Exec({"tc", "-j", "qdisc", "show", "dev", dev});
    EXPECT_EQ(r.status, 0) << r.err;
    try {
      return json::parse(r.out);
    } catch (const std::exception& e) {
      // Output that is not JSON becomes a test failure with the text attached, and the caller goes
      // on with an empty array.
      ADD_FAILURE() << e.what() << ": " << r.out;
      return json::array();
    }
  }

  // A root object for qk0 with handle 1:0, which is 0x10000. The parent 0xFFFFFFFF stands for the
  // root of the device. Callers override handle or parent where a kind needs others.
  Object root(const std::string& kind) {
    Object o;
    o.IfIndex = ifindex_;
    o.Handle = core::BuildHandle(1, 0);
    o.Parent = 0xFFFFFFFF;
    o.Kind = kind;
    return o;
  }

  support::TestNetns ns_;
  uint32_t ifindex_ = 0;
  int fd_ = -1;
  std::optional<Tc> tc_;
};

// Writes a handle as tc does, in hex and without a zero minor part: 0x20000 gives "2:" and
// 0x800C0001 gives "800c:1".
std::string handleText(uint32_t h) {
  return fmt::format("{:x}:", h >> 16) + (h & 0xFFFF ? fmt::format("{:x}", h & 0xFFFF) : "");
}

// "5Mbit" -> 5,000,000 bits per second.
uint64_t bits(const std::string& s) {
  std::smatch m;
  // Text of another shape yields 0, which then fails the comparison with a real rate.
  if (!std::regex_match(s, m, std::regex("([0-9.]+)([KMG]?)bit"))) return 0;
  double v = std::stod(m[1]);
  if (m[2] == "K") v *= 1e3;
  if (m[2] == "M") v *= 1e6;
  if (m[2] == "G") v *= 1e9;
  // The half makes the cast round to the nearest bit, since it would otherwise cut off a product
  // that lands just under a whole number.
  return static_cast<uint64_t>(v + 0.5);
}

TEST_F(QdiscKindsNetns, FifoAddReplaceReadBack) {
  Object p = root("pfifo");
  p.Pfifo = FifoOpt{100};
  ASSERT_FALSE(tc_->Qdisc().Add(&p));
  auto got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].Pfifo);
  EXPECT_EQ(got[0].Pfifo->Limit, 100u);
  json j = shown("qk0");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["kind"], "pfifo");
  EXPECT_EQ(j[0]["handle"], handleText(got[0].Handle));
  EXPECT_EQ(j[0]["options"]["limit"], got[0].Pfifo->Limit);

  // a root of another kind under a new handle replaces the old one
  Object b = root("bfifo");
  b.Handle = core::BuildHandle(2, 0);
  b.Bfifo = FifoOpt{30000};
  errors::Error err = tc_->Qdisc().Replace(&b);
  ASSERT_FALSE(err) << err.Message();
  got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, "bfifo");
  ASSERT_TRUE(got[0].Bfifo);
  EXPECT_EQ(got[0].Bfifo->Limit, 30000u);
  j = shown("qk0");
  EXPECT_EQ(j[0]["kind"], "bfifo");
  EXPECT_EQ(j[0]["options"]["limit"], 30000);

  // Deletes through the object as it was read back, so a decoded object is shown to be good enough
  // as a request.
  ASSERT_FALSE(tc_->Qdisc().Delete(&got[0]));
  got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  // The device does not stay empty: with the configured root gone the kernel shows its own default
  // for this device, noqueue.
  EXPECT_EQ(got[0].Kind, "noqueue");
}

TEST_F(QdiscKindsNetns, HtbRootAndClassesMatchTc) {
  Object h = root("htb");
  h.Htb.emplace().Init = HtbGlob{3, 5, 0x10, 0, 0};
  h.Htb->DirectQlen = 77;
  ASSERT_FALSE(tc_->Qdisc().Add(&h));

  auto got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  const Object& q = got[0];
  ASSERT_TRUE(q.Htb && q.Htb->Init) << Dump(q);
  EXPECT_EQ(q.Htb->Init->Rate2Quantum, 5u);
  EXPECT_EQ(q.Htb->Init->Defcls, 0x10u);
  EXPECT_EQ(q.Htb->DirectQlen, 77u);
  // The rate parameters belong to classes. The queueing discipline itself carries only the global
  // record and the direct queue length.
  EXPECT_FALSE(q.Htb->Parms);
  json j = shown("qk0");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["kind"], "htb");
  EXPECT_EQ(j[0]["options"]["r2q"], q.Htb->Init->Rate2Quantum);
  // tc prints the default class as a hex string, "0x10" here, and not as a JSON number.
  EXPECT_EQ(j[0]["options"]["default"], fmt::format("{:#x}", q.Htb->Init->Defcls));
  EXPECT_EQ(j[0]["options"]["direct_qlen"], *q.Htb->DirectQlen);
  // The line may send a packet (IPv6 neighbour discovery) between our dump and
  // tc's, through htb's direct queue: the counter can only have grown.
  EXPECT_GE(j[0]["options"]["direct_packets_stat"].get<uint32_t>(), q.Htb->Init->DirectPkts);

  // htb cannot be changed in place: a replace under the same handle is
  // refused by the kernel, one under a new handle takes the root
  h.Htb->Init->Defcls = 0x20;
  // The error is the expected outcome here, and the next request differs only in its handle.
  EXPECT_TRUE(tc_->Qdisc().Replace(&h));
  Object h2 = h;
  h2.Handle = core::BuildHandle(2, 0);
  errors::Error err = tc_->Qdisc().Replace(&h2);
  ASSERT_FALSE(err) << err.Message();
  got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Handle, 0x20000u);
  ASSERT_TRUE(got[0].Htb && got[0].Htb->Init);
  EXPECT_EQ(got[0].Htb->Init->Defcls, 0x20u);
  EXPECT_EQ(shown("qk0")[0]["options"]["default"], "0x20");

  // classes are made by tc and read through the codec
  sh({"tc", "class", "add", "dev", "qk0", "parent", "2:", "classid", "2:1", "htb", "rate", "10mbit"});
  sh({"tc", "class", "add", "dev", "qk0", "parent", "2:1", "classid", "2:20", "htb", "rate", "5mbit", "ceil",
      "10mbit", "prio", "2", "quantum", "3000"});
  Msg header;
  header.IfIndex = ifindex_;
  std::vector<Object> classes;
  err = tc_->Class().Get(&header, classes);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(classes.size(), 2u);

  // "class htb 1:20 parent 1:1 prio 2 quantum 3000 rate 5Mbit ceil 10Mbit ... level 0 buffer [hex] cbuffer
  // [hex]"
  auto text = ns_.Exec({"tc", "-d", "-raw", "class", "show", "dev", "qk0"});
  ASSERT_EQ(text.status, 0) << text.err;
  std::map<std::string, std::smatch> lines;
  // Prio and quantum are optional groups because tc may leave them out of a class line. The lazy
  // gap in front of them stops at the first place where the rest fits, so "2:20 parent 2:1 prio 2
  // quantum 3000 rate 5Mbit" still captures 2 and 3000. A dot does not match a line break, which
  // keeps one match within one class.
  std::regex line(
      "class htb ([0-9a-f]+:[0-9a-f]+) .*?(?:prio ([0-9]+) )?(?:quantum ([0-9]+) )?rate ([0-9.]+[KMG]?bit) "
      "ceil ([0-9.]+[KMG]?bit) .* level ([0-9]+) buffer \\[([0-9a-f]+)\\] cbuffer \\[([0-9a-f]+)\\]");
  // The stored matches hold iterators into this string, not copies of the text. It must stay alive
  // and unchanged for as long as lines is used.
  std::string all = text.out;
  for (std::sregex_iterator it(all.begin(), all.end(), line), end; it != end; ++it) lines[(*it)[1]] = *it;
  ASSERT_EQ(lines.size(), 2u) << all;

  for (const auto& c : classes) {
    SCOPED_TRACE(Dump(c, RTM_GETTCLASS));
    ASSERT_TRUE(c.Htb && c.Htb->Parms);
    const HtbOpt& p = *c.Htb->Parms;
    std::string id = fmt::format("{:x}:{:x}", c.Handle >> 16, c.Handle & 0xFFFF);
    // Checked before the lookup, because operator[] would insert an empty match for an unknown
    // class and hide the real cause.
    ASSERT_TRUE(lines.count(id)) << id;
    const std::smatch& m = lines[id];
    if (m[2].matched) {
      EXPECT_EQ(p.Prio, std::stoul(m[2]));
    }
    if (m[3].matched) {
      EXPECT_EQ(p.Quantum, std::stoul(m[3]));
    }
    // The codec holds bytes per second and tc prints bits: 5Mbit is 625,000 bytes, times 8 is
    // 5,000,000. The widening comes first so that the product cannot overflow 32 bits.
    EXPECT_EQ(uint64_t{p.Rate.Rate} * 8, bits(m[4]));
    EXPECT_EQ(uint64_t{p.Ceil.Rate} * 8, bits(m[5]));
    EXPECT_EQ(p.Level, std::stoul(m[6]));
    // With -raw tc prints the two buffers in hex between brackets, hence base 16. They are
    // compared as raw ticks, which avoids any rounding from a conversion to bytes.
    EXPECT_EQ(p.Buffer, std::stoul(m[7], nullptr, 16));
    EXPECT_EQ(p.Cbuffer, std::stoul(m[8], nullptr, 16));
  }
}

TEST_F(QdiscKindsNetns, PfifoFastIsReadButNotSent) {
  Object pf = root("pfifo_fast");
  pf.Prio = Prio{3, {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}};
  // The refusal leaves the device free for tc to install the same kind in the next step.
  errors::Error err = tc_->Qdisc().Add(&pf);
  EXPECT_EQ(err.Message(), "pfifo_fast: functionality not yet implemented");

  sh({"tc", "qdisc", "add", "dev", "qk0", "root", "pfifo_fast"});
  auto got = qdiscsOn(ifindex_);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].Prio);
  json j = shown("qk0");
  EXPECT_EQ(j[0]["kind"], "pfifo_fast");
  EXPECT_EQ(j[0]["options"]["bands"], got[0].Prio->Bands);
  EXPECT_EQ(j[0]["options"]["priomap"],
            json(std::vector<int>(got[0].Prio->PrioMap.begin(), got[0].Prio->PrioMap.end())));
}

TEST_F(QdiscKindsNetns, IngressAndClsactWithoutOptions) {
  Object in = root("ingress");
  in.Handle = core::BuildHandle(0xFFFF, 0);
  in.Parent = 0xFFFFFFF1;
  ASSERT_FALSE(tc_->Qdisc().Add(&in));
  auto got = qdiscsOn(ifindex_);
  bool found = false;
  // The device's root discipline can appear in the same list, so the kind is searched for and not
  // expected at index 0.
  for (const auto& o : got) found |= o.Kind == "ingress";
  EXPECT_TRUE(found);
  // ingress and clsact use the same handle and parent, so the first has to go before the second
  // can be added.
  ASSERT_FALSE(tc_->Qdisc().Delete(&in));

  Object ca = root("clsact");
  ca.Handle = core::BuildHandle(0xFFFF, 0);
  ca.Parent = 0xFFFFFFF1;
  ASSERT_FALSE(tc_->Qdisc().Add(&ca));
  json j = shown("qk0");
  found = false;
  for (const auto& q : j) found |= q["kind"] == "clsact";
  EXPECT_TRUE(found) << j.dump();
  ASSERT_FALSE(tc_->Qdisc().Delete(&ca));
}

// A namespace carrying every kind this kernel holds dumps without error,
// and each object equals what tc reports for it.
TEST_F(QdiscKindsNetns, DumpOfEveryKindThisKernelHolds) {
  ASSERT_TRUE(ns_.AddVeth("qk2", "qk3"));
  ASSERT_TRUE(ns_.AddVeth("qk4", "qk5"));
  sh({"ip", "link", "add", "qk6", "numtxqueues", "4", "type", "veth", "peer", "name", "qk7", "numtxqueues",
      "4"});
  // The order matters: a class needs its htb root, and the pfifo needs class 1:10 as its parent.
  // Devices qk5 and qk7 get nothing, and so show the kernel's default.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"tc", "qdisc", "add", "dev", "qk0", "root", "handle", "1:", "htb", "default", "10", "r2q", "7"},
           {"tc", "class", "add", "dev", "qk0", "parent", "1:", "classid", "1:10", "htb", "rate", "8mbit"},
           {"tc", "qdisc", "add", "dev", "qk0", "parent", "1:10", "handle", "10:", "pfifo", "limit", "55"},
           {"tc", "qdisc", "add", "dev", "qk0", "ingress"},
           {"tc", "qdisc", "add", "dev", "qk1", "root", "handle", "2:", "bfifo", "limit", "4000"},
           {"tc", "qdisc", "add", "dev", "qk2", "root", "handle", "3:", "tbf", "rate", "1mbit", "burst",
            "15k", "limit", "30k"},
           {"tc", "qdisc", "add", "dev", "qk3", "clsact"},
           {"tc", "qdisc", "add", "dev", "qk4", "root", "pfifo_fast"},
           {"tc", "qdisc", "add", "dev", "qk6", "root", "handle", "6:", "mq"},
       }) {
    sh(argv);
  }
  std::vector<Object> all;
  errors::Error err = tc_->Qdisc().Get(all);
  ASSERT_FALSE(err) << err.Message();

  auto r = ns_.Exec({"tc", "-j", "qdisc", "show"});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = json::parse(r.out);
  // The loop below pairs both lists by index, which relies on the two dumps having the same length
  // and order.
  ASSERT_EQ(all.size(), j.size()) << Dump(all) << r.out;

  std::map<std::string, int> kinds;
  for (size_t i = 0; i < all.size(); ++i) {
    const Object& o = all[i];
    json t = j[i];  // a missing key reads as null
    SCOPED_TRACE(Dump(o) + "\n" + t.dump());
    kinds[o.Kind]++;
    EXPECT_EQ(t["kind"], o.Kind);
    EXPECT_EQ(t["handle"], handleText(o.Handle));
    json opt = t.contains("options") ? t["options"] : json::object();
    if (o.Kind == "pfifo") {
      ASSERT_TRUE(o.Pfifo);
      EXPECT_EQ(opt["limit"], o.Pfifo->Limit);
      EXPECT_EQ(o.Pfifo->Limit, 55u);
    } else if (o.Kind == "bfifo") {
      ASSERT_TRUE(o.Bfifo);
      EXPECT_EQ(opt["limit"], o.Bfifo->Limit);
    } else if (o.Kind == "tbf") {
      ASSERT_TRUE(o.Tbf && o.Tbf->Parms);
      EXPECT_EQ(opt["rate"], o.Tbf->Parms->Rate.Rate);
      // 30k is 30 * 1024 bytes.
      EXPECT_EQ(o.Tbf->Parms->Limit, 30720u);  // tc shows it as a latency
    } else if (o.Kind == "htb") {
      ASSERT_TRUE(o.Htb && o.Htb->Init);
      EXPECT_EQ(opt["r2q"], o.Htb->Init->Rate2Quantum);
      EXPECT_EQ(opt["default"], fmt::format("{:#x}", o.Htb->Init->Defcls));
      EXPECT_EQ(opt["direct_qlen"], *o.Htb->DirectQlen);
    } else if (o.Kind == "pfifo_fast") {
      ASSERT_TRUE(o.Prio);
      EXPECT_EQ(opt["bands"], o.Prio->Bands);
      EXPECT_EQ(opt["priomap"], json(std::vector<int>(o.Prio->PrioMap.begin(), o.Prio->PrioMap.end())));
    } else {
      // mq, noqueue, ingress, clsact: no options to compare
      EXPECT_TRUE(opt.empty() || opt.is_object());
    }
  }
  // A kind that was not seen gets a count of 0 from operator[], so it fails here by name.
  for (const char* k : {"htb", "pfifo", "bfifo", "tbf", "pfifo_fast", "mq", "noqueue", "ingress", "clsact"}) {
    EXPECT_GE(kinds[k], 1) << k << "\n" << Dump(all);
  }
  // the multi-queue device carries one child per transmit queue under mq, of
  // the kernel's default kind (pfifo_fast, or fq_codel on a distribution's)
  std::string dflt;
  std::ifstream("/proc/sys/net/core/default_qdisc") >> dflt;
  int children = 0;
  for (const Object& o : all) {
    // The mq root has handle 6:, so its children have 6 in the upper half of the parent. The root
    // itself has parent 0xFFFFFFFF and is passed over.
    if (o.Parent >> 16 != 6) continue;
    ++children;
    // If the setting could not be read, the string is empty and only the number of children is
    // checked.
    if (!dflt.empty()) {
      EXPECT_EQ(o.Kind, dflt) << Dump(o);
    }
  }
  EXPECT_EQ(children, 4) << Dump(all);
}

}  // namespace
}  // namespace tc
