// The kinds of Debian's stock kernels that commonly sit beside the agent's
// lines: tc makes each object, the codec reads it back, and every field tc
// shows agrees. A kind this kernel does not have (modprobe cannot load it,
// or tc is refused) is skipped with tc's words.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "print.h"
#include "support/support.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {
namespace {

using nlohmann::json;

// The Linux number of CLOCK_TAI. The codec returns this number while tc takes the name and shows
// "TAI", so the two cannot be compared directly and each is checked against its own constant.
constexpr int32_t kClockTai = 11;

// Gives each test its own namespace with two veth pairs and a Tc opened on that namespace. A test
// makes an object with the tc command, reads it once through tc_ (rootQdisc, classesOn,
// ingressFilters, onlyAction) and once as tc shows it (rootShown, actionShown, text), and compares
// the two. The expected values mostly come from tc's output and not from the command line, so
// defaults filled in by the kernel are compared as well.
class StockKindsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.AddVeth("sk0", "sk1"));
    // sm0 gets four transmit queues because multiq, mqprio and taprio spread traffic over hardware
    // queues; mqprio and taprio are given queues 0 to 3 below. sk0 serves the kinds that do not
    // need this.
    auto r = ns_.Exec({"ip", "link", "add", "sm0", "numtxqueues", "4", "type", "veth", "peer", "name", "sm1"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ns_.Exec({"ip", "link", "set", "sm0", "up"}).status, 0);
    ASSERT_EQ(ns_.Exec({"ip", "link", "set", "sm1", "up"}).status, 0);
    sk0_ = static_cast<uint32_t>(ns_.IfIndex("sk0"));
    sm0_ = static_cast<uint32_t>(ns_.IfIndex("sm0"));
    ASSERT_GT(sk0_, 0u);
    ASSERT_GT(sm0_, 0u);
    // The descriptor names the namespace Tc has to work in. O_CLOEXEC keeps it out of the programs
    // the tests start.
    fd_ = open(ns_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    Config cfg{fd_};
    auto t = Open(&cfg);
    ASSERT_TRUE(t) << t.error().Message();
    tc_.emplace(*t);
  }
  // gtest runs this even when an ASSERT ended SetUp early, so both members are tested first: tc_
  // may still be empty and fd_ still -1. Tc is closed before the descriptor it was opened with.
  void TearDown() override {
    if (tc_) {
      EXPECT_FALSE(tc_->Close());
    }
    if (fd_ >= 0) close(fd_);
  }

  // Runs the tc command that makes the object; a kernel without the kind
  // (or tc without its module) skips the test.
  bool make(const std::vector<std::string>& modules, const std::vector<std::string>& argv) {
    // The result of modprobe is ignored: a kind built into the kernel has no module to load, and
    // the tc command below decides whether the kind is there.
    for (const auto& m : modules) support::Run({"modprobe", m});
    auto r = ns_.Exec(argv);
    if (r.status != 0) {
      // Any nonzero exit of tc counts as a missing kind and ends in a skip, not a failure. When
      // changing a command, read the skip text to see that it still runs.
      skipped_ = fmt::format("this kernel or tc lacks it: {}", r.err.empty() ? r.out : r.err);
      return false;
    }
    return true;
  }

  // Every object of one family on the interface, as the codec reads it; the
  // read must succeed, and each of these objects be read whole: no part kept
  // raw, no part that failed.
  std::vector<Object> qdiscsOn(uint32_t ifindex) {
    std::vector<Object> all, out;
    errors::Error err = tc_->Qdisc().Get(all);
    EXPECT_FALSE(err) << err.Message();
    for (auto& o : all) {
      // This Get is not given an interface, so the choice is made here. Only the objects that are
      // kept are checked for completeness; what the kernel put on other interfaces cannot fail the
      // test.
      if (o.IfIndex == ifindex) out.push_back(std::move(o));
    }
    expectComplete(out, RTM_GETQDISC);
    return out;
  }
  std::vector<Object> classesOn(uint32_t ifindex) {
    Msg h;
    // The interface goes into the request itself, so unlike in qdiscsOn nothing is sorted out
    // afterwards.
    h.IfIndex = ifindex;
    std::vector<Object> out;
    errors::Error err = tc_->Class().Get(&h, out);
    EXPECT_FALSE(err) << err.Message();
    expectComplete(out, RTM_GETTCLASS);
    return out;
  }
  static void expectComplete(const std::vector<Object>& objs, uint16_t msgType) {
    for (const auto& o : objs) {
      // An EXPECT and not an ASSERT, so that one incomplete object does not hide the next; each
      // one is reported with its dump.
      errors::Error err = CheckComplete(o);
      EXPECT_FALSE(err) << err.Message() << "\n" << Dump(o, msgType);
    }
  }
  // The ingress classifiers of sk0 that carry options (the dump also holds
  // one head per priority without them).
  std::vector<Object> ingressFilters() {
    Msg h;
    h.IfIndex = sk0_;
    // Handle ffff:fff2, the ingress hook of the ingress and clsact qdiscs. The tc commands below
    // name the qdisc itself, ffff:, as the parent.
    h.Parent = 0xFFFFFFF2;
    std::vector<Object> all, out;
    errors::Error err = tc_->Filter().Get(&h, all);
    EXPECT_FALSE(err) << err.Message();
    expectComplete(all, RTM_GETTFILTER);
    for (auto& o : all) {
      // Handle 0 marks such a head. It is dropped only here, after the completeness check, so
      // heads have to be read whole too.
      if (o.Handle != 0) out.push_back(std::move(o));
    }
    return out;
  }
  Object rootQdisc(uint32_t ifindex, const std::string& kind) {
    for (auto& o : qdiscsOn(ifindex)) {
      // 0xFFFFFFFF is the parent the kernel reports for a root qdisc. A root of another kind is
      // reported but still returned; with no root at all the caller gets an empty object, and its
      // own ASSERT on the kind's member then stops the test.
      if (o.Parent == 0xFFFFFFFF) {
        EXPECT_EQ(o.Kind, kind);
        return o;
      }
    }
    ADD_FAILURE() << "no root on " << ifindex;
    return Object{};
  }
  // The one action of the one ingress matchall classifier.
  Action onlyAction() {
    auto fs = ingressFilters();
    // The conditions are ordered so that each step is known to exist before the next one looks
    // inside it. On a mismatch the caller gets an empty Action, whose missing members stop the
    // test at its next ASSERT.
    if (fs.size() != 1 || !fs[0].Matchall || !fs[0].Matchall->Actions || fs[0].Matchall->Actions->size() != 1) {
      ADD_FAILURE() << Dump(fs, RTM_GETTFILTER);
      return Action{};
    }
    return (*fs[0].Matchall->Actions)[0];
  }
  // Returns nothing because gtest's ASSERT macros need a void function; the outcome is left in
  // made_, so call MADE_OR_SKIP right after it. The ingress qdisc has to exist before a filter can
  // name ffff: as its parent. Call this once per test, since adding the same ingress qdisc again
  // is refused; later filters are added directly.
  void ingressAction(const std::vector<std::string>& modules, const std::vector<std::string>& action) {
    ASSERT_EQ(ns_.Exec({"tc", "qdisc", "add", "dev", "sk0", "ingress"}).status, 0);
    std::vector<std::string> argv = {"tc", "filter", "add", "dev", "sk0", "parent", "ffff:", "protocol", "ip",
                                     "prio", "1", "matchall", "action"};
    argv.insert(argv.end(), action.begin(), action.end());
    made_ = make(modules, argv);
  }
  // Like ingressAction, but the caller gives protocol, priority and classifier, so a test can add
  // a second filter under another priority and tell the two apart.
  void ingressFilter(const std::vector<std::string>& modules, const std::vector<std::string>& filter) {
    ASSERT_EQ(ns_.Exec({"tc", "qdisc", "add", "dev", "sk0", "ingress"}).status, 0);
    std::vector<std::string> argv = {"tc", "filter", "add", "dev", "sk0", "parent", "ffff:"};
    argv.insert(argv.end(), filter.begin(), filter.end());
    made_ = make(modules, argv);
  }

  json shown(const std::vector<std::string>& argv) {
    auto r = ns_.Exec(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    // Some kinds make tc print text that is not JSON even with -j. The exception becomes a test
    // failure, and the empty array lets the loops in the callers end without a match.
    try {
      return json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << ": " << r.out;
      return json::array();
    }
  }
  // tc's options of the root of dev.
  json rootShown(const std::string& dev) {
    for (const auto& q : shown({"tc", "-j", "qdisc", "show", "dev", dev})) {
      // tc sets "root" to true on the root qdisc and leaves the member out elsewhere, hence the
      // default of false.
      if (q.value("root", false)) return q["options"];
    }
    ADD_FAILURE() << "tc shows no root on " << dev;
    return json::object();
  }
  // The options of the action of the ingress matchall classifier, as tc -j
  // shows them.
  json actionShown() {
    for (const auto& f : shown({"tc", "-j", "filter", "show", "dev", "sk0", "ingress"})) {
      // Entries without options are the heads that ingressFilters drops too. The first action of
      // the first real classifier is returned, which is the one onlyAction returns, as that
      // insists on exactly one of each.
      if (f.contains("options")) return f["options"]["actions"][0];
    }
    ADD_FAILURE() << "tc shows no classifier";
    return json::object();
  }
  // For output that has to be matched with a regular expression: classes, and kinds whose -j
  // output cannot be parsed.
  std::string text(const std::vector<std::string>& argv) {
    auto r = ns_.Exec(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // Declared first, so it is destroyed last, after tc_ and the other members.
  support::TestNetns ns_{"qsk"};
  uint32_t sk0_ = 0;
  uint32_t sm0_ = 0;
  int fd_ = -1;
  // Empty until Open has succeeded, which is how TearDown knows whether there is anything to
  // close.
  std::optional<Tc> tc_;
  bool made_ = false;
  // Written by make when tc is refused, and shown by the skip macros.
  std::string skipped_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on. It is variadic because the preprocessor splits
// braced lists at their commas, and __VA_ARGS__ puts them together again.
#define MAKE_OR_SKIP(...)                       \
  do {                                          \
    if (!make(__VA_ARGS__)) GTEST_SKIP() << skipped_; \
  } while (0)
// The second half of ingressAction and ingressFilter: they cannot skip on behalf of the test, so
// this reads what they left in made_.
#define MADE_OR_SKIP() \
  if (!made_) GTEST_SKIP() << skipped_

// A probability scaled to 2^32 - 1, as tc prints it (a fraction).
double fraction(uint32_t p) { return static_cast<double>(p) / 4294967295.0; }

// Turns raw address bytes into the text tc shows. Four bytes are read as IPv4; anything else is
// read as IPv6, so such input must hold 16 bytes. The buffer starts zeroed, so a failed conversion
// gives an empty string.
std::string address(const Bytes& b) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(b.size() == 4 ? AF_INET : AF_INET6, b.data(), buf, sizeof buf);
  return buf;
}

TEST_F(StockKindsNetns, FqPie) {
  MAKE_OR_SKIP({"sch_fq_pie"}, {"tc", "qdisc", "add", "dev", "sk0", "root", "fq_pie", "limit", "1000", "target",
                                "10ms", "ecn"});
  Object o = rootQdisc(sk0_, "fq_pie");
  ASSERT_TRUE(o.FqPie) << Dump(o);
  json j = rootShown("sk0");
  const FqPie& f = *o.FqPie;
  EXPECT_EQ(j["limit"], *f.Limit);
  EXPECT_EQ(j["flows"], *f.Flows);
  EXPECT_EQ(j["target"], *f.Target);
  EXPECT_EQ(j["tupdate"], *f.Tupdate);
  EXPECT_EQ(j["alpha"], *f.Alpha);
  EXPECT_EQ(j["beta"], *f.Beta);
  EXPECT_EQ(j["quantum"], *f.Quantum);
  EXPECT_EQ(j["memory_limit"], *f.MemoryLimit);
  EXPECT_EQ(j["ecn_prob"], *f.EcnProb);
  EXPECT_EQ(j["ecn"], *f.Ecn != 0);
  // Both sides may leave bypass out, and absence counts as off on both.
  EXPECT_EQ(j.value("bypass", false), f.Bypass.value_or(0) != 0);
  ASSERT_TRUE(o.XStats && o.XStats->FqPie) << Dump(o);
}

TEST_F(StockKindsNetns, EtsAndItsClasses) {
  // One strict band and three quanta make up the four bands, so the test covers a band without a
  // quantum as well as bands with one.
  MAKE_OR_SKIP({"sch_ets"}, {"tc", "qdisc", "add", "dev", "sk0", "root", "handle", "1:", "ets", "bands", "4",
                             "strict", "1", "quanta", "1514", "3000", "4500", "priomap", "3", "2", "1", "0"});
  Object o = rootQdisc(sk0_, "ets");
  ASSERT_TRUE(o.Ets) << Dump(o);
  json j = rootShown("sk0");
  EXPECT_EQ(j["bands"], *o.Ets->NBands);
  EXPECT_EQ(j["strict"], *o.Ets->NStrict);
  EXPECT_EQ(j["quanta"], json(*o.Ets->Quanta));
  // The map is copied into ints so that it turns into a JSON array of plain numbers, the form tc
  // prints.
  EXPECT_EQ(j["priomap"], json(std::vector<int>(o.Ets->PrioMap->begin(), o.Ets->PrioMap->end())));

  // "class ets 1:2 root quantum 1514"
  std::string all = text({"tc", "class", "show", "dev", "sk0"});
  // The quantum is optional in the pattern because tc prints none for the strict band, which then
  // maps to nullopt. Class numbers are hexadecimal and quanta decimal, hence base 16 for the first
  // group only.
  std::regex line("class ets 1:([0-9a-f]+) root (?:quantum ([0-9]+))?");
  std::map<uint32_t, std::optional<uint32_t>> want;
  for (std::sregex_iterator it(all.begin(), all.end(), line), end; it != end; ++it) {
    want[static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16))] =
        (*it)[2].matched ? std::optional<uint32_t>(std::stoul((*it)[2])) : std::nullopt;
  }
  auto classes = classesOn(sk0_);
  ASSERT_EQ(classes.size(), 4u) << all;
  ASSERT_EQ(want.size(), 4u) << all;
  for (const auto& c : classes) {
    SCOPED_TRACE(Dump(c, RTM_GETTCLASS));
    std::optional<uint32_t> q;
    if (c.Ets) q = c.Ets->QuantaBand;
    // The low 16 bits of the handle are the class number, so class 1:2 looks up key 2. For the
    // strict band both sides must be empty: a quantum decoded as 0 would fail here.
    EXPECT_EQ(q, want[c.Handle & 0xFFFF]);
  }
}

TEST_F(StockKindsNetns, Skbprio) {
  MAKE_OR_SKIP({"sch_skbprio"}, {"tc", "qdisc", "add", "dev", "sk0", "root", "skbprio", "limit", "77"});
  Object o = rootQdisc(sk0_, "skbprio");
  ASSERT_TRUE(o.Skbprio) << Dump(o);
  EXPECT_EQ(rootShown("sk0")["limit"], o.Skbprio->Limit);
}

TEST_F(StockKindsNetns, Etf) {
  MAKE_OR_SKIP({"sch_etf"}, {"tc", "qdisc", "add", "dev", "sk0", "root", "etf", "clockid", "CLOCK_TAI", "delta",
                             "300000", "deadline_mode"});
  Object o = rootQdisc(sk0_, "etf");
  ASSERT_TRUE(o.Etf && o.Etf->Parms) << Dump(o);
  json j = rootShown("sk0");
  const EtfQopt& p = *o.Etf->Parms;
  EXPECT_EQ(p.ClockID, kClockTai);
  EXPECT_EQ(j["clockid"], "TAI");
  EXPECT_EQ(j["delta"], p.Delta);
  // The three switches are bits 0, 1 and 2 of one field. The command turns on only deadline_mode,
  // so bit 0 is expected to be set and the other two to be clear.
  EXPECT_EQ(j["deadline_mode"], (p.Flags & 1) ? "on" : "off");
  EXPECT_EQ(j["offload"], (p.Flags & 2) ? "on" : "off");
  EXPECT_EQ(j["skip_sock_check"], (p.Flags & 4) ? "on" : "off");
}

TEST_F(StockKindsNetns, GredWithOneVirtualQueue) {
  MAKE_OR_SKIP({"sch_gred"},
               {"tc", "qdisc", "add", "dev", "sk0", "root", "gred", "setup", "DPs", "4", "default", "1", "grio"});
  // gred is set up in two steps: the add above only fixes the number of virtual queues and the
  // default one, and this change gives queue 1 its limits. Both are asserted, but only the first
  // can skip, since by now the kind is known to be there.
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "change", "dev", "sk0", "root", "gred", "limit", "60KB", "min", "15KB", "max",
                      "45KB", "burst", "20", "avpkt", "1000", "bandwidth", "10Mbit", "DP", "1", "probability",
                      "0.02", "prio", "2"})
                .status,
            0);
  Object o = rootQdisc(sk0_, "gred");
  ASSERT_TRUE(o.Gred && o.Gred->DPs && o.Gred->Parms && o.Gred->VQs) << Dump(o);
  json j = rootShown("sk0");
  EXPECT_EQ(j["dp_cnt"], o.Gred->DPs->DPs);
  EXPECT_EQ(j["dp_default"], o.Gred->DPs->DefDP);
  EXPECT_EQ(j["grio"], o.Gred->DPs->Grio != 0);
  EXPECT_EQ(j["limit"], *o.Gred->Limit);
  ASSERT_EQ(j["vqs"].size(), 1u) << j.dump();
  ASSERT_EQ(o.Gred->VQs->size(), 1u);
  EXPECT_EQ(j["vqs"][0]["vq"], *(*o.Gred->VQs)[0].DP);
  const GredQopt* vq = nullptr;
  // The parameters are looked up by their DP number, not by position, so the test does not depend
  // on how many entries the kernel sends or in what order.
  for (const auto& p : *o.Gred->Parms) {
    if (p.DP == j["vqs"][0]["vq"].get<uint32_t>()) vq = &p;
  }
  ASSERT_NE(vq, nullptr);
  EXPECT_EQ(j["vqs"][0]["prio"], vq->Prio);
  EXPECT_EQ(j["vqs"][0]["limit"], vq->Limit);
  EXPECT_EQ(j["vqs"][0]["min"], vq->QthMin);
  EXPECT_EQ(j["vqs"][0]["max"], vq->QthMax);
}

TEST_F(StockKindsNetns, PfifoHeadDrop) {
  // No module is named because the kernel's scheduler core registers this kind itself.
  MAKE_OR_SKIP({}, {"tc", "qdisc", "add", "dev", "sk0", "root", "pfifo_head_drop", "limit", "55"});
  Object o = rootQdisc(sk0_, "pfifo_head_drop");
  ASSERT_TRUE(o.PfifoHeadDrop) << Dump(o);
  EXPECT_EQ(rootShown("sk0")["limit"], o.PfifoHeadDrop->Limit);
}

TEST_F(StockKindsNetns, Multiq) {
  // Made on sm0, because multiq takes its bands from the device's transmit queues and is refused
  // on a device with only one.
  MAKE_OR_SKIP({"sch_multiq"}, {"tc", "qdisc", "add", "dev", "sm0", "root", "multiq"});
  Object o = rootQdisc(sm0_, "multiq");
  ASSERT_TRUE(o.Multiq) << Dump(o);
  // tc's JSON of multiq is not JSON: "bands 4/4"
  std::smatch m;
  std::string all = text({"tc", "qdisc", "show", "dev", "sm0"});
  ASSERT_TRUE(std::regex_search(all, m, std::regex("bands ([0-9]+)/([0-9]+)"))) << all;
  EXPECT_EQ(o.Multiq->Bands, std::stoul(m[1]));
  EXPECT_EQ(o.Multiq->MaxBands, std::stoul(m[2]));
}

TEST_F(StockKindsNetns, MqPrio) {
  // "2@0" means two queues starting at queue 0, "2@2" two starting at queue 2. The map sends
  // priorities 4 to 7 to class 1 and the other twelve to class 0. "hw 0" keeps the work in
  // software, as a veth cannot offload it.
  MAKE_OR_SKIP({"sch_mqprio"}, {"tc", "qdisc", "add", "dev", "sm0", "root", "handle", "1:", "mqprio", "num_tc",
                                "2", "map", "0", "0", "0", "0", "1", "1", "1", "1", "0", "0", "0", "0", "0", "0",
                                "0", "0", "queues", "2@0", "2@2", "hw", "0"});
  Object o = rootQdisc(sm0_, "mqprio");
  ASSERT_TRUE(o.MqPrio && o.MqPrio->Opt) << Dump(o);
  const MqPrioQopt& q = *o.MqPrio->Opt;
  json j = rootShown("sm0");
  EXPECT_EQ(j["tc"], q.NumTc);
  EXPECT_EQ(j["map"], json(std::vector<int>(q.PrioTcMap.begin(), q.PrioTcMap.end())));
  ASSERT_EQ(j["queues"].size(), q.NumTc);
  for (size_t i = 0; i < q.NumTc; ++i) {
    // [first, last]
    EXPECT_EQ(j["queues"][i][0], q.Offset[i]);
    // tc shows the last queue while the kernel sends a count: for the second class, offset 2 and
    // count 2 give 2 + 2 - 1 = 3.
    EXPECT_EQ(j["queues"][i][1], q.Offset[i] + q.Count[i] - 1);
  }
  // These entries may be absent. When they are present there are 16, one for each possible class
  // and not just for the two in use.
  if (o.MqPrio->TcEntries) {
    EXPECT_EQ(o.MqPrio->TcEntries->size(), 16u);
  }
}

TEST_F(StockKindsNetns, TaPrioSchedule) {
  MAKE_OR_SKIP({"sch_taprio"},
               {"tc", "qdisc", "add", "dev", "sm0", "root", "handle", "100:", "taprio", "num_tc", "2", "map", "0",
                "0", "0", "0", "1", "1", "1", "1", "0", "0", "0", "0", "0", "0", "0", "0", "queues", "2@0", "2@2",
                "base-time", "1000", "sched-entry", "S", "01", "300000", "sched-entry", "S", "02", "200000",
                "clockid", "CLOCK_TAI"});
  Object o = rootQdisc(sm0_, "taprio");
  ASSERT_TRUE(o.TaPrio && o.TaPrio->PrioMap) << Dump(o);
  const TaPrio& t = *o.TaPrio;
  json j = rootShown("sm0");
  EXPECT_EQ(j["tc"], t.PrioMap->NumTc);
  EXPECT_EQ(j["clockid"], "TAI");
  EXPECT_EQ(t.SchedClockID, kClockTai);
  // the operational schedule at the top, or, before it starts, the admin one
  TaPrioSched s;
  // js has to follow s: whichever schedule the codec's values are taken from, tc's values must
  // come from the same one, or running values would be compared with pending ones.
  json js = j;
  if (t.SchedEntries) {
    s = TaPrioSched{t.SchedBaseTime, t.SchedEntries, t.SchedCycleTime, t.SchedCycleTimeExtension};
  } else {
    ASSERT_TRUE(t.AdminSched) << Dump(o);
    s = *t.AdminSched;
    js = j["admin"];
  }
  EXPECT_EQ(js["base_time"], *s.BaseTime);
  // The command gives no cycle time; the kernel then uses the sum of the intervals, here 300000 +
  // 200000 = 500000.
  EXPECT_EQ(js["cycle_time"], *s.CycleTime);
  EXPECT_EQ(js["cycle_time_extension"], s.CycleTimeExtension.value_or(0));
  ASSERT_TRUE(s.Entries);
  ASSERT_EQ(js["schedule"].size(), s.Entries->size()) << js.dump();
  for (size_t i = 0; i < s.Entries->size(); ++i) {
    const auto& e = (*s.Entries)[i];
    EXPECT_EQ(js["schedule"][i]["index"], *e.Index);
    // tc prints the command as a letter: 0 is S, 1 is H and anything else is taken as R. The
    // schedule above uses only S.
    EXPECT_EQ(js["schedule"][i]["cmd"], *e.Cmd == 0 ? "S" : *e.Cmd == 1 ? "H" : "R");
    EXPECT_EQ(js["schedule"][i]["gatemask"], fmt::format("{:#x}", *e.GateMask));
    EXPECT_EQ(js["schedule"][i]["interval"], *e.Interval);
  }
}

TEST_F(StockKindsNetns, RedFlags) {
  MAKE_OR_SKIP({"sch_red"}, {"tc", "qdisc", "add", "dev", "sk0", "root", "red", "limit", "400000", "min", "30000",
                             "max", "90000", "avpkt", "1000", "burst", "55", "bandwidth", "10Mbit", "probability",
                             "0.02", "ecn", "harddrop"});
  Object o = rootQdisc(sk0_, "red");
  ASSERT_TRUE(o.Red && o.Red->Parms) << Dump(o);
  json j = rootShown("sk0");
  EXPECT_EQ(j["limit"], o.Red->Parms->Limit);
  EXPECT_EQ(j["min"], o.Red->Parms->QthMin);
  EXPECT_EQ(j["max"], o.Red->Parms->QthMax);
  // The kernel can report flags in two places, the old parameter block and a separate attribute,
  // so they are combined before comparing. With ecn (1) and harddrop (2) the result is 3, and
  // adaptive (4) and nodrop (8) must come out false.
  uint32_t flags = o.Red->Parms->Flags | (o.Red->Flags ? o.Red->Flags->Value : 0);
  EXPECT_EQ(j["ecn"], (flags & 1) != 0);
  EXPECT_EQ(j["harddrop"], (flags & 2) != 0);
  EXPECT_EQ(j["adaptive"], (flags & 4) != 0);
  EXPECT_EQ(j["nodrop"], (flags & 8) != 0);
}

TEST_F(StockKindsNetns, NetemLossModels) {
  MAKE_OR_SKIP({"sch_netem"}, {"tc", "qdisc", "add", "dev", "sk0", "root", "netem", "loss", "gemodel", "1%", "10%",
                               "70%", "0.1%"});
  Object o = rootQdisc(sk0_, "netem");
  ASSERT_TRUE(o.Netem && o.Netem->Loss && o.Netem->Loss->GE) << Dump(o);
  json j = rootShown("sk0");
  const NetemGeModel& ge = *o.Netem->Loss->GE;
  EXPECT_EQ(j["limit"], o.Netem->Qopt.Limit);
  // The kernel holds probabilities as 32-bit fractions, so 1% is about 42949673 of 4294967295.
  // Scaling and printing both round, hence the tolerance in place of an exact match.
  EXPECT_NEAR(j["loss-gemodel"]["p"].get<double>(), fraction(ge.P), 1e-6);
  EXPECT_NEAR(j["loss-gemodel"]["r"].get<double>(), fraction(ge.R), 1e-6);
  // the kernel holds h, and k1 as 1-k
  EXPECT_NEAR(j["loss-gemodel"]["1-h"].get<double>(), 1 - fraction(ge.H), 1e-6);
  EXPECT_NEAR(j["loss-gemodel"]["1-k"].get<double>(), fraction(ge.K1), 1e-6);

  // The replacement switches from one loss model to the other, so GI has to be set now where GE
  // was before. The five percentages differ, so two swapped fields would show. Both o and j are
  // read again below, as the earlier ones describe the old model.
  ASSERT_EQ(ns_.Exec({"tc", "qdisc", "replace", "dev", "sk0", "root", "netem", "loss", "state", "1%", "2%", "3%",
                      "4%", "5%"})
                .status,
            0);
  o = rootQdisc(sk0_, "netem");
  ASSERT_TRUE(o.Netem && o.Netem->Loss && o.Netem->Loss->GI) << Dump(o);
  j = rootShown("sk0");
  const NetemGiModel& gi = *o.Netem->Loss->GI;
  EXPECT_NEAR(j["loss-state"]["p13"].get<double>(), fraction(gi.P13), 1e-6);
  EXPECT_NEAR(j["loss-state"]["p31"].get<double>(), fraction(gi.P31), 1e-6);
  EXPECT_NEAR(j["loss-state"]["p32"].get<double>(), fraction(gi.P32), 1e-6);
  EXPECT_NEAR(j["loss-state"]["p23"].get<double>(), fraction(gi.P23), 1e-6);
  EXPECT_NEAR(j["loss-state"]["p14"].get<double>(), fraction(gi.P14), 1e-6);
}

TEST_F(StockKindsNetns, TbfAbove32BitRates) {
  MAKE_OR_SKIP({"sch_tbf"},
               {"tc", "qdisc", "add", "dev", "sk0", "root", "tbf", "rate", "40gbit", "burst", "1mb", "latency", "10ms"});
  Object o = rootQdisc(sk0_, "tbf");
  ASSERT_TRUE(o.Tbf && o.Tbf->Parms && o.Tbf->Rate64) << Dump(o);
  // 40 Gbit/s is 5000000000 bytes per second, more than 32 bits can hold. The old field is then
  // filled with its largest value, and the true rate is found only in Rate64.
  EXPECT_EQ(o.Tbf->Parms->Rate.Rate, 0xFFFFFFFFu);
  EXPECT_EQ(rootShown("sk0")["rate"], *o.Tbf->Rate64);
}

TEST_F(StockKindsNetns, DrrAndQfqClassStatistics) {
  MAKE_OR_SKIP({"sch_drr"}, {"tc", "qdisc", "add", "dev", "sk0", "root", "handle", "1:", "drr"});
  ASSERT_EQ(ns_.Exec({"tc", "class", "add", "dev", "sk0", "parent", "1:", "classid", "1:1", "drr", "quantum", "1600"})
                .status,
            0);
  auto cs = classesOn(sk0_);
  ASSERT_EQ(cs.size(), 1u);
  ASSERT_TRUE(cs[0].Drr && cs[0].XStats && cs[0].XStats->Drr) << Dump(cs[0], RTM_GETTCLASS);
  std::smatch m;
  std::string all = text({"tc", "-s", "class", "show", "dev", "sk0"});
  // [^] matches any character, newlines included, so the pattern can run from the class line to
  // the deficit, which tc -s prints on a later line.
  ASSERT_TRUE(std::regex_search(all, m, std::regex("quantum ([0-9]+)b[^]*deficit ([0-9]+)b"))) << all;
  EXPECT_EQ(*cs[0].Drr->Quantum, std::stoul(m[1]));
  EXPECT_EQ(cs[0].XStats->Drr->Deficit, std::stoul(m[2]));

  // Replacing the root also removes the drr class, so the class list below holds just the new one.
  // If qfq is missing the test is shown as skipped, although the drr checks above have already
  // run.
  if (!make({"sch_qfq"}, {"tc", "qdisc", "replace", "dev", "sk0", "root", "handle", "2:", "qfq"})) {
    GTEST_SKIP() << skipped_;
  }
  ASSERT_EQ(ns_.Exec({"tc", "class", "add", "dev", "sk0", "parent", "2:", "classid", "2:1", "qfq", "weight", "10",
                      "maxpkt", "2000"})
                .status,
            0);
  cs = classesOn(sk0_);
  ASSERT_EQ(cs.size(), 1u);
  ASSERT_TRUE(cs[0].Qfq && cs[0].XStats && cs[0].XStats->Qfq) << Dump(cs[0], RTM_GETTCLASS);
  all = text({"tc", "class", "show", "dev", "sk0"});
  ASSERT_TRUE(std::regex_search(all, m, std::regex("weight ([0-9]+) maxpkt ([0-9]+)"))) << all;
  EXPECT_EQ(*cs[0].Qfq->Weight, std::stoul(m[1]));
  EXPECT_EQ(*cs[0].Qfq->Lmax, std::stoul(m[2]));
  // The kernel sends weight and maximum packet size twice, as options and as statistics, so both
  // decoders are held to the same line of tc.
  EXPECT_EQ(cs[0].XStats->Qfq->Weight, std::stoul(m[1]));
  EXPECT_EQ(cs[0].XStats->Qfq->Lmax, std::stoul(m[2]));
}

// ---- actions ----

TEST_F(StockKindsNetns, PeditKeys) {
  ingressAction({"act_pedit"}, {"pedit", "ex", "munge", "ip", "ttl", "set", "20"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.Pedit) << Dump(ingressFilters(), RTM_GETTFILTER);
  // The keys arrive in the extended or in the plain parameter block, depending on how the action
  // was made. The extended one is preferred, and the checks below read whichever is chosen.
  const PeditParms* p = a.Pedit->ParmsEx ? &*a.Pedit->ParmsEx : &*a.Pedit->Parms;
  json j = actionShown();
  EXPECT_EQ(j["kind"], "pedit");
  ASSERT_EQ(j["nkeys"], p->Keys.size());
  ASSERT_EQ(j["keys"].size(), p->Keys.size());
  static const char* kHeaders[] = {"network", "eth", "ipv4", "ipv6", "tcp", "udp"};
  for (size_t i = 0; i < p->Keys.size(); ++i) {
    SCOPED_TRACE(i);
    // values and masks are shown in network order
    EXPECT_EQ(j["keys"][i]["val"], fmt::format("{:x}", ntohl(p->Keys[i].Val)));
    EXPECT_EQ(j["keys"][i]["mask"], fmt::format("{:x}", ntohl(p->Keys[i].Mask)));
    EXPECT_EQ(j["keys"][i]["offset"], p->Keys[i].Off);
    // KeysEx runs parallel to Keys: entry i adds the header type and command of key i. Without it
    // both count as 0, which tc shows as "network" and "set".
    uint16_t htype = a.Pedit->KeysEx ? (*a.Pedit->KeysEx)[i].HType.value_or(0) : 0;
    // Guards the lookup in kHeaders, which has six names.
    ASSERT_LT(htype, 6);
    EXPECT_EQ(j["keys"][i]["htype"], kHeaders[htype]);
    uint16_t cmd = a.Pedit->KeysEx ? (*a.Pedit->KeysEx)[i].Cmd.value_or(0) : 0;
    EXPECT_EQ(j["keys"][i]["cmd"], cmd == 0 ? "set" : "add");
  }
  EXPECT_EQ(j["index"], p->Index);
}

TEST_F(StockKindsNetns, Simple) {
  ingressAction({"act_simple"}, {"simple", "sdata", "hello"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  EXPECT_EQ(a.Kind, "simple");
  ASSERT_TRUE(a.Defact && a.Defact->Data) << Dump(ingressFilters(), RTM_GETTFILTER);
  // tc's JSON of this action is not JSON: "Simple <hello>"
  std::string all = text({"tc", "filter", "show", "dev", "sk0", "ingress"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(all, m, std::regex("Simple <([^>]*)>[^]*index ([0-9]+)"))) << all;
  // The text has to match exactly, so a terminating zero byte left in by the decoder would make
  // this fail.
  EXPECT_EQ(*a.Defact->Data, m[1].str());
  EXPECT_EQ(a.Defact->Parms->Index, std::stoul(m[2]));
}

TEST_F(StockKindsNetns, GateSchedule) {
  ingressAction({"act_gate"}, {"gate", "clockid", "CLOCK_TAI", "sched-entry", "open", "200000000", "-1", "-1",
                               "sched-entry", "close", "100000000", "-1", "-1"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.Gate && a.Gate->Entries) << Dump(ingressFilters(), RTM_GETTFILTER);
  json j = actionShown();
  EXPECT_EQ(a.Gate->ClockID, kClockTai);
  EXPECT_EQ(j["clockid"], "TAI");
  EXPECT_EQ(j["base_time"], *a.Gate->BaseTime);
  // As with taprio, no cycle time is given and the kernel adds up the intervals: 200000000 +
  // 100000000 = 300000000 nanoseconds.
  EXPECT_EQ(j["cycle_time"], *a.Gate->CycleTime);
  EXPECT_EQ(j["cycle_time_ext"], a.Gate->CycleTimeExt.value_or(0));
  ASSERT_EQ(j["schedule"].size(), a.Gate->Entries->size());
  for (size_t i = 0; i < a.Gate->Entries->size(); ++i) {
    const GateEntry& e = (*a.Gate->Entries)[i];
    EXPECT_EQ(j["schedule"][i]["number"], *e.Index);
    EXPECT_EQ(j["schedule"][i]["gate_state"], e.Gate ? "open" : "close");
    EXPECT_EQ(j["schedule"][i]["interval"], *e.Interval);
    // The command passes -1 for priority and octets in both entries, meaning no override and no
    // limit, so these two lines also cover negative values.
    EXPECT_EQ(j["schedule"][i]["ipv"], *e.Ipv);
    EXPECT_EQ(j["schedule"][i]["max_octets"], *e.MaxOctets);
  }
}

TEST_F(StockKindsNetns, IfeMetadata) {
  ingressAction({"act_ife", "act_meta_mark", "act_meta_skbprio"},
                {"ife", "encode", "allow", "mark", "use", "prio", "5", "dst", "02:00:00:00:00:02"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.Ife && a.Ife->MetaList && a.Ife->Parms) << Dump(ingressFilters(), RTM_GETTFILTER);
  json j = actionShown();
  EXPECT_EQ(j["mode"], (a.Ife->Parms->Flags & 1) ? "encode" : "decode");
  EXPECT_EQ(j["type"], fmt::format("{:#x}", *a.Ife->Type));
  ASSERT_TRUE(a.Ife->MetaList->SkbMark);
  // "allow mark" takes the value from each packet, so the attribute is present but empty. "use
  // prio 5" fixes a value, so Prio below has to hold one. Presence and content therefore have to
  // be decoded separately.
  EXPECT_TRUE(a.Ife->MetaList->SkbMark->empty());
  EXPECT_EQ(j["mark"], "allow");
  ASSERT_TRUE(a.Ife->MetaList->Prio);
  ASSERT_EQ(a.Ife->MetaList->Prio->size(), 1u);
  EXPECT_EQ(j["prio"], (*a.Ife->MetaList->Prio)[0]);
  ASSERT_TRUE(a.Ife->DMac);
  // The format applies to each byte of the joined range, which gives two digits per byte with
  // colons between them.
  EXPECT_EQ(j["dst"], fmt::format("{:02x}", fmt::join(*a.Ife->DMac, ":")));
}

TEST_F(StockKindsNetns, TunnelKeyOptions) {
  ingressAction({"act_tunnel_key"}, {"tunnel_key", "set", "src_ip", "10.0.0.1", "dst_ip", "10.0.0.2", "id", "11",
                                     "dst_port", "6081", "geneve_opts", "0102:80:11223344"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.TunnelKey && a.TunnelKey->KeyEncOpts && a.TunnelKey->KeyEncOpts->Geneve)
      << Dump(ingressFilters(), RTM_GETTFILTER);
  const TunnelKey& t = *a.TunnelKey;
  json j = actionShown();
  EXPECT_EQ(j["src_ip"], address(*t.KeyEncSrc));
  EXPECT_EQ(j["dst_ip"], address(*t.KeyEncDst));
  EXPECT_EQ(j["key_id"], *t.KeyEncKeyID);
  EXPECT_EQ(j["dst_port"], *t.KeyEncDstPort);
  const auto& g = *t.KeyEncOpts->Geneve;
  ASSERT_EQ(j["geneve_opts"].size(), g.size());
  // "0102:80:11223344" is class, type and data in hexadecimal, while tc's JSON shows numbers:
  // class 258, type 128 and data 17, 34, 51, 68.
  EXPECT_EQ(j["geneve_opts"][0]["class"], *g[0].Class);
  EXPECT_EQ(j["geneve_opts"][0]["type"], *g[0].Type);
  EXPECT_EQ(j["geneve_opts"][0]["data"], json(std::vector<int>(g[0].Data->begin(), g[0].Data->end())));

  // The first filter has to go, because onlyAction and actionShown expect a single classifier. The
  // next one is added without ingressAction, which would try to add the ingress qdisc a second
  // time.
  ASSERT_EQ(ns_.Exec({"tc", "filter", "del", "dev", "sk0", "ingress"}).status, 0);
  ASSERT_EQ(ns_.Exec({"tc", "filter", "add", "dev", "sk0", "parent", "ffff:", "protocol", "ip", "prio", "1",
                      "matchall", "action", "tunnel_key", "set", "src_ip", "10.0.0.1", "dst_ip", "10.0.0.2", "id",
                      "11", "dst_port", "4789", "vxlan_opts", "0x800ff"})
                .status,
            0);
  a = onlyAction();
  ASSERT_TRUE(a.TunnelKey && a.TunnelKey->KeyEncOpts && a.TunnelKey->KeyEncOpts->Vxlan)
      << Dump(ingressFilters(), RTM_GETTFILTER);
  // Read again, since the earlier JSON describes the deleted geneve action.
  j = actionShown();
  EXPECT_EQ(j["vxlan_opts"][0]["gbp"], *a.TunnelKey->KeyEncOpts->Vxlan->Gbp);
}

TEST_F(StockKindsNetns, PolicePacketRate) {
  ingressAction({"act_police"}, {"police", "pkts_rate", "1000", "pkts_burst", "100", "conform-exceed", "drop"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.Police && a.Police->PktRate64) << Dump(ingressFilters(), RTM_GETTFILTER);
  json j = actionShown();
  EXPECT_EQ(j["pkts_rate"], *a.Police->PktRate64);
  // the burst travels as the time it takes at the rate, in 64-nanosecond
  // scheduler ticks; tc shows it in packets
  ASSERT_TRUE(a.Police->PktBurst64);
  // 100 packets at 1000 per second take 0.1 seconds, which is 1562500 ticks of 64 nanoseconds.
  // Back again: 1562500 * 64 * 1000 / 1000000000 = 100. Multiplying before dividing keeps the
  // precision, and the product, 100000000000, needs 64 bits.
  EXPECT_EQ(j["pkts_burst"], *a.Police->PktBurst64 * 64 * *a.Police->PktRate64 / 1000000000);
}

TEST_F(StockKindsNetns, XtTarget) {
  ingressAction({"act_ipt", "xt_mark"}, {"xt", "-j", "MARK", "--set-mark", "5"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.Ipt && a.Ipt->Targ) << Dump(ingressFilters(), RTM_GETTFILTER);
  // "tablename: mangle  hook: NF_IP_PRE_ROUTING ... target  MARK set 0x5"
  std::string all = text({"tc", "filter", "show", "dev", "sk0", "ingress"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(all, m, std::regex("tablename: ([a-z]+) +hook: NF_IP_([A-Z_]+)[^]*target +([A-Z]+)")))
      << all;
  EXPECT_EQ(a.Kind, "xt");
  EXPECT_EQ(*a.Ipt->Table, m[1].str());
  static const char* kHooks[] = {"PRE_ROUTING", "LOCAL_IN", "FORWARD", "LOCAL_OUT", "POST_ROUTING"};
  // Netfilter numbers its hooks from 0 in the order of kHooks. The bound is asserted first,
  // because the number is used as an index on the next line.
  ASSERT_LT(*a.Ipt->Hook, 5u);
  EXPECT_EQ(kHooks[*a.Ipt->Hook], m[2].str());
  // struct xt_entry_target: 2 bytes of size, then the target's name
  std::string name(a.Ipt->Targ->begin() + 2, a.Ipt->Targ->end());
  // The name sits in a fixed-size field padded with zero bytes, with the target's own data after
  // it, so it is cut at the first zero.
  EXPECT_EQ(name.substr(0, name.find('\0')), m[3].str());
}

TEST_F(StockKindsNetns, CtLabels) {
  ingressAction({"act_ct"}, {"ct", "commit", "zone", "3", "mark", "5/0xff", "label",
                             "0000000000000000000000000000000a/000000000000000000000000000000ff"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.Ct && a.Ct->Labels && a.Ct->LabelsMask) << Dump(ingressFilters(), RTM_GETTFILTER);
  // the label's 16 bytes as written
  Bytes label(16, 0);
  // The label is written as 32 hexadecimal digits, so its last digits, 0a, are byte 15. Comparing
  // whole byte strings shows that the codec does not reverse them.
  label[15] = 0x0A;
  Bytes mask(16, 0);
  mask[15] = 0xFF;
  EXPECT_EQ(*a.Ct->Labels, label);
  EXPECT_EQ(*a.Ct->LabelsMask, mask);
  json j = actionShown();
  EXPECT_EQ(j["zone"], *a.Ct->Zone);
  EXPECT_EQ(j["mark"], *a.Ct->Mark);
  // tc shows the mark as a number but its mask as hexadecimal text without a prefix, here "ff".
  EXPECT_EQ(j["mark_mask"], fmt::format("{:x}", *a.Ct->MarkMask));
}

TEST_F(StockKindsNetns, VlanPushEth) {
  ingressAction({"act_vlan"}, {"vlan", "push_eth", "dst_mac", "02:00:00:00:00:01", "src_mac", "02:00:00:00:00:02"});
  MADE_OR_SKIP();
  Action a = onlyAction();
  ASSERT_TRUE(a.VLan && a.VLan->PushEthDst && a.VLan->PushEthSrc) << Dump(ingressFilters(), RTM_GETTFILTER);
  json j = actionShown();
  // The order of the two addresses on the command line is easily confused, so they differ in the
  // last byte and a swap of source and destination would fail.
  EXPECT_EQ(j["dst_mac"], fmt::format("{:02x}", fmt::join(*a.VLan->PushEthDst, ":")));
  EXPECT_EQ(j["src_mac"], fmt::format("{:02x}", fmt::join(*a.VLan->PushEthSrc, ":")));
}

// ---- classifiers and matches ----

TEST_F(StockKindsNetns, FlowerIPv6AndSctp) {
  ingressFilter({"cls_flower"}, {"protocol", "ipv6", "prio", "8", "flower", "dst_ip", "2001:db8::1", "src_ip",
                                 "2001:db8::/64", "action", "drop"});
  MADE_OR_SKIP();
  // The second filter gets priority 9, which keeps it apart from the first in both readings. It is
  // asserted and does not skip, because the first filter has shown that flower is there.
  ASSERT_EQ(ns_.Exec({"tc", "filter", "add", "dev", "sk0", "parent", "ffff:", "protocol", "ip", "prio", "9",
                      "flower", "ip_proto", "sctp", "dst_port", "5000/0xff00", "src_port", "80/0xffff", "action",
                      "drop"})
                .status,
            0);
  auto fs = ingressFilters();
  ASSERT_EQ(fs.size(), 2u) << Dump(fs, RTM_GETTFILTER);
  json shownAll = shown({"tc", "-j", "filter", "show", "dev", "sk0", "ingress"});
  std::map<int, json> keys;
  for (const auto& f : shownAll) {
    // Filed under the priority, which tc calls "pref". Entries without options, the heads, carry
    // no keys and are passed over.
    if (f.contains("options")) keys[f["pref"].get<int>()] = f["options"]["keys"];
  }
  for (const auto& f : fs) {
    ASSERT_TRUE(f.Flower) << Dump(f, RTM_GETTFILTER);
    const Flower& k = *f.Flower;
    // The upper 16 bits of Info hold the priority and the lower ones the protocol, so the shift
    // gives the 8 or 9 under which tc's keys were filed.
    json j = keys[static_cast<int>(f.Info >> 16)];
    SCOPED_TRACE(j.dump());
    if ((f.Info >> 16) == 8) {
      ASSERT_TRUE(k.KeyIPv6Dst && k.KeyIPv6Src && k.KeyIPv6SrcMask);
      EXPECT_EQ(j["dst_ip"], address(*k.KeyIPv6Dst));
      EXPECT_EQ(j["src_ip"], address(*k.KeyIPv6Src) + "/64");
      // tc shows the mask as the prefix length /64, while the kernel sends it in full: eight bytes
      // of ones, then eight of zeros.
      EXPECT_EQ(*k.KeyIPv6SrcMask, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    } else {
      ASSERT_TRUE(k.KeySctpDst && k.KeySctpDstMask && k.KeySctpSrc && k.KeySctpSrcMask);
      EXPECT_EQ(j["ip_proto"], "sctp");
      EXPECT_EQ(j["dst_port"], *k.KeySctpDst);
      // Partial masks are shown in hexadecimal without a prefix, so 0xff00 is compared as "ff00".
      EXPECT_EQ(j["dst_port_mask"], fmt::format("{:x}", *k.KeySctpDstMask));
      EXPECT_EQ(j["src_port"], *k.KeySctpSrc);
      EXPECT_EQ(*k.KeySctpSrcMask, 0xFFFF);  // a full mask is not shown
    }
  }
}

TEST_F(StockKindsNetns, NByteAndCanIDMatches) {
  ingressFilter({"cls_basic", "em_nbyte"},
                {"protocol", "ip", "prio", "10", "basic", "match", "nbyte(\"abc\" at 2 layer 1)", "action", "drop"});
  MADE_OR_SKIP();
  // Calls make directly and not through the macro: a kernel without canid must not keep the nbyte
  // filter, already in place, from being checked. The result decides how many filters are
  // expected.
  bool can = make({"can", "em_canid"}, {"tc", "filter", "add", "dev", "sk0", "parent", "ffff:", "protocol", "ip",
                                         "prio", "11", "basic", "match", "canid(sff 0x123 eff 0x456)", "action",
                                         "drop"});
  auto fs = ingressFilters();
  ASSERT_EQ(fs.size(), can ? 2u : 1u) << Dump(fs, RTM_GETTFILTER);
  std::string all = text({"tc", "filter", "show", "dev", "sk0", "ingress"});
  for (const auto& f : fs) {
    ASSERT_TRUE(f.Basic && f.Basic->Ematch && f.Basic->Ematch->Matches) << Dump(f, RTM_GETTFILTER);
    ASSERT_EQ(f.Basic->Ematch->Matches->size(), 1u);
    const EmatchMatch& m = (*f.Basic->Ematch->Matches)[0];
    std::smatch s;
    // The filters may come in either order, so the decoded member tells which one this is. The
    // text of both is in all, and the pattern in each branch finds its own.
    if (m.NByteMatch) {
      // nbyte(61 62 63 "abc" at 2 layer 1)
      ASSERT_TRUE(std::regex_search(all, s, std::regex("nbyte\\(([0-9a-f ]+) \"[^\"]*\" at ([0-9]+) layer ([0-9]+)\\)")))
          << all;
      std::string hex;
      // Builds "61 62 63", with a space before every byte but the first, as tc prints the bytes of
      // "abc".
      for (uint8_t b : m.NByteMatch->Needle) hex += fmt::format("{}{:02x}", hex.empty() ? "" : " ", b);
      EXPECT_EQ(hex, s[1].str());
      EXPECT_EQ(m.NByteMatch->Offset, std::stoul(s[2]));
      EXPECT_EQ(m.NByteMatch->Layer, std::stoul(s[3]));
    } else {
      ASSERT_TRUE(m.CanIDMatch) << Dump(f, RTM_GETTFILTER);
      // canid(eff 0x456 sff 0x123): extended identifiers carry bit 31
      ASSERT_TRUE(std::regex_search(all, s, std::regex("canid\\(eff (0x[0-9a-f]+) sff (0x[0-9a-f]+)\\)"))) << all;
      // A set, because order is not part of the check: the command names sff first, while tc
      // prints eff first.
      std::set<std::string> ids;
      for (const auto& r : m.CanIDMatch->Rules) {
        // The flag bits are masked off before printing. Extended identifiers have 29 bits, so
        // 0x80000456 becomes "eff 0x456"; standard ones have 11, so the mask is 0x7FF.
        ids.insert(r.CanID & 0x80000000 ? "eff " + fmt::format("{:#x}", r.CanID & 0x1FFFFFFF)
                                        : "sff " + fmt::format("{:#x}", r.CanID & 0x7FF));
      }
      EXPECT_EQ(ids, (std::set<std::string>{"eff " + s[1].str(), "sff " + s[2].str()}));
    }
  }
  // Skips only now, after the nbyte filter has been checked, so that the missing half still shows
  // in the report.
  if (!can) GTEST_SKIP() << "canid: " << skipped_;
}

TEST_F(StockKindsNetns, MetaMatch) {
  ingressFilter({"cls_basic", "em_meta"},
                {"protocol", "ip", "prio", "10", "basic", "match", "meta(nf_mark eq 5)", "action", "drop"});
  MADE_OR_SKIP();
  auto fs = ingressFilters();
  ASSERT_EQ(fs.size(), 1u) << Dump(fs, RTM_GETTFILTER);
  ASSERT_TRUE(fs[0].Basic && fs[0].Basic->Ematch && fs[0].Basic->Ematch->Matches) << Dump(fs[0], RTM_GETTFILTER);
  const EmatchMatch& m = (*fs[0].Basic->Ematch->Matches)[0];
  ASSERT_TRUE(m.MetaMatch && m.MetaMatch->Hdr && m.MetaMatch->RValue) << Dump(fs[0], RTM_GETTFILTER);
  // "meta(nf_mark eq 5)"
  std::string all = text({"tc", "filter", "show", "dev", "sk0", "ingress"});
  std::smatch s;
  ASSERT_TRUE(std::regex_search(all, s, std::regex("meta\\(nf_mark (eq|lt|gt) ([0-9]+)\\)"))) << all;
  static const char* kOps[] = {"eq", "lt", "gt"};
  ASSERT_LT(m.MetaMatch->Hdr->Left.Op, 3);
  EXPECT_EQ(kOps[m.MetaMatch->Hdr->Left.Op], s[1].str());
  // The right-hand value is kept as raw bytes. The size is asserted first, so that the 32-bit read
  // below finds exactly the bytes it needs.
  ASSERT_EQ(m.MetaMatch->RValue->size(), 4u);
  uint32_t value = 0;
  ByteReader(ByteView(*m.MetaMatch->RValue)).get(value);
  EXPECT_EQ(value, std::stoul(s[2]));
}

TEST_F(StockKindsNetns, TextMatch) {
  // The search algorithm is a module of its own, ts_kmp, and is loaded along with the match.
  ingressFilter({"cls_basic", "em_text", "ts_kmp"},
                {"protocol", "ip", "prio", "10", "basic", "match", "text(kmp \"GET\" from 2 to 1500)", "action", "drop"});
  MADE_OR_SKIP();
  auto fs = ingressFilters();
  ASSERT_EQ(fs.size(), 1u) << Dump(fs, RTM_GETTFILTER);
  ASSERT_TRUE(fs[0].Basic && fs[0].Basic->Ematch && fs[0].Basic->Ematch->Matches) << Dump(fs[0], RTM_GETTFILTER);
  const EmatchMatch& m = (*fs[0].Basic->Ematch->Matches)[0];
  ASSERT_TRUE(m.TextMatch) << Dump(fs[0], RTM_GETTFILTER);
  // These are compared with the values in the command above, not with tc's output. The pattern
  // must hold just the three letters, without quotes or a terminating zero.
  EXPECT_EQ(m.TextMatch->Algo, "kmp");
  EXPECT_EQ(m.TextMatch->Pattern, (Bytes{'G', 'E', 'T'}));
  EXPECT_EQ(m.TextMatch->FromOffset, 2u);
  EXPECT_EQ(m.TextMatch->ToOffset, 1500u);
}

TEST_F(StockKindsNetns, RouteClassifier) {
  ingressFilter({"cls_route"}, {"protocol", "ip", "prio", "12", "route", "to", "5", "classid", "1:5"});
  MADE_OR_SKIP();
  auto fs = ingressFilters();
  ASSERT_EQ(fs.size(), 1u) << Dump(fs, RTM_GETTFILTER);
  EXPECT_EQ(fs[0].Kind, "route");
  ASSERT_TRUE(fs[0].Route4) << Dump(fs[0], RTM_GETTFILTER);
  // tc's JSON of route is not JSON: "fh 0xffff0005 flowid 1:5 to 5"
  std::string all = text({"tc", "filter", "show", "dev", "sk0", "ingress"});
  std::smatch s;
  ASSERT_TRUE(std::regex_search(all, s, std::regex("fh (0x[0-9a-f]+) flowid ([0-9a-f]+):([0-9a-f]+) to ([0-9]+)")))
      << all;
  // tc prints the handle and both halves of the class in hexadecimal but the realm after "to" in
  // decimal, so only the last conversion uses base 10.
  EXPECT_EQ(fs[0].Handle, std::stoul(s[1], nullptr, 16));
  // A class handle holds the major number in its upper 16 bits and the minor in its lower ones:
  // 1:5 is (1 << 16) | 5 = 65541.
  EXPECT_EQ(*fs[0].Route4->ClassID, (std::stoul(s[2], nullptr, 16) << 16) | std::stoul(s[3], nullptr, 16));
  EXPECT_EQ(*fs[0].Route4->To, std::stoul(s[4]));
}

}  // namespace
}  // namespace tc
